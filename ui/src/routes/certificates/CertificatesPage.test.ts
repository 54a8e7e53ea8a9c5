// @vitest-environment jsdom
import { mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { eventually } from '../../lib/testing/eventually';
import { installBridge, removeBridge } from '../../lib/testing/fake_bridge';
import type { Certificate } from '../../lib/types';
import CertificatesPage from './CertificatesPage.svelte';

let page: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (page) unmount(page);
  page = null;
  document.body.innerHTML = '';
  removeBridge();
});

const certificate: Certificate = {
  id: 'x1', course_id: 'c1', course_title: 'Algebra', student_id: 's1', student_name: 'Ana',
  issued_at: '2026-03-02T09:00:00+00:00', html: '<h1>Ana</h1><script>window.parent.__HALVORN__.invoke("logout")</script>',
};

function choose(select: HTMLSelectElement, value: string) {
  select.value = value;
  select.dispatchEvent(new Event('change', { bubbles: true }));
}

const button = (name: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === name)!;

describe('certificates page', () => {
  it('issues only with a pupil chosen, then lists again', async () => {
    const issued: unknown[] = [];
    const calls = installBridge({
      list_courses: () => [{ id: 'c1', code: 'ALG', title: 'Algebra' }, { id: 'c2', code: 'ART', title: 'Art' }],
      list_students: () => [{ id: 's1', name: 'Ana' }],
      list_certificates: () => [],
      issue_certificate: (args) => void issued.push(args.input),
    });
    page = mount(CertificatesPage, { target: document.body });
    await eventually(() => expect(document.querySelectorAll('select')[1].options).toHaveLength(2));
    const [course, student] = document.querySelectorAll('select');
    expect(course.value).toBe('c1');
    button('Issue certificate').click();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(issued).toEqual([]);

    choose(course, 'c2');
    choose(student, 's1');
    button('Issue certificate').click();
    await eventually(() => expect(calls.filter((c) => c.command === 'list_certificates')).toHaveLength(2));
    expect(issued).toEqual([{ course_id: 'c2', student_id: 's1' }]);
    expect(calls.find((c) => c.command === 'list_certificates')?.args).toEqual({ courseId: null });
  });

  it('shows a certificate as stored in a frame that runs no scripts', async () => {
    installBridge({
      list_courses: () => [],
      list_students: () => [],
      list_certificates: () => [certificate],
      issue_certificate: () => {
        throw 'not used';
      },
    });
    page = mount(CertificatesPage, { target: document.body });
    await eventually(() => expect(document.querySelector('tbody td')?.textContent).toBe('Ana'));
    button('Issue certificate').click();
    expect(document.querySelector('iframe')).toBeNull();
    button('View').click();
    const frame = await eventually(() => {
      const found = document.querySelector('iframe');
      expect(found).not.toBeNull();
      return found!;
    });
    expect(frame.getAttribute('sandbox')).toBe('');
    expect(frame.getAttribute('srcdoc')).toBe(certificate.html);
    expect(frame.getAttribute('src')).toBeNull();
    button('Close').click();
    await eventually(() => expect(document.querySelector('iframe')).toBeNull());
  });
});

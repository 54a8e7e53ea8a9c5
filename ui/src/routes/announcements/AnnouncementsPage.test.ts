// @vitest-environment jsdom
import { mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { eventually } from '../../lib/testing/eventually';
import { installBridge, removeBridge } from '../../lib/testing/fake_bridge';
import AnnouncementsPage from './AnnouncementsPage.svelte';

let page: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (page) unmount(page);
  page = null;
  document.body.innerHTML = '';
  removeBridge();
});

function type(field: HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement, value: string, event = 'input') {
  field.value = value;
  field.dispatchEvent(new Event(event, { bubbles: true }));
}

describe('announcements page', () => {
  it('posts school-wide under "All courses" and to the chosen course otherwise, reloading that list', async () => {
    const posted: unknown[] = [];
    const calls = installBridge({
      list_courses: () => [{ id: 'c1', code: 'ALG', title: 'Algebra' }],
      list_announcements: (args) => [
        { id: `a-${args.courseId}`, course_id: args.courseId, title: `For ${args.courseId}`, body: 'Line one\nLine two', author_id: null, created_at: '2026-03-02T09:00:00+00:00' },
      ],
      create_announcement: (args) => void posted.push(args.input),
    });
    page = mount(AnnouncementsPage, { target: document.body });
    await eventually(() => expect(document.querySelector('.announcement strong')?.textContent).toBe('For null'));
    expect(document.querySelector('option')?.textContent).toBe('All courses');

    const [title, body] = [document.querySelector('input')!, document.querySelector('textarea')!];
    type(title, 'Trip');
    type(body, 'Bring lunch');
    document.querySelector('form')!.requestSubmit();
    await eventually(() => expect(posted).toHaveLength(1));
    await eventually(() => expect(title.value).toBe(''));

    type(document.querySelector('select')!, 'c1', 'change');
    await eventually(() => expect(document.querySelector('.announcement strong')?.textContent).toBe('For c1'));
    type(title, 'Quiz');
    type(body, 'Friday');
    document.querySelector('form')!.requestSubmit();
    await eventually(() => expect(posted).toHaveLength(2));
    expect(posted).toEqual([{ title: 'Trip', body: 'Bring lunch' }, { course_id: 'c1', title: 'Quiz', body: 'Friday' }]);
    await eventually(() =>
      expect(calls.filter((c) => c.command === 'list_announcements').map((c) => c.args.courseId)).toEqual([null, null, 'c1', 'c1']),
    );
  });

  it('shows the fixed text for a refused post and keeps what was typed', async () => {
    installBridge({
      list_courses: () => [],
      list_announcements: () => [],
      create_announcement: () => {
        throw 'FOREIGN KEY constraint failed';
      },
    });
    page = mount(AnnouncementsPage, { target: document.body });
    await eventually(() => expect(document.querySelector('.empty')?.textContent).toBe('No announcements yet.'));
    const title = document.querySelector('input')!;
    type(title, 'Trip');
    type(document.querySelector('textarea')!, 'Soon');
    document.querySelector('form')!.requestSubmit();
    await eventually(() => expect(document.querySelector('.error')?.textContent).toBe('Failed to post'));
    expect(title.value).toBe('Trip');
  });
});

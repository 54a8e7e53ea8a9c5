// @vitest-environment jsdom
import { mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { auth } from '../../lib/stores/auth';
import { eventually } from '../../lib/testing/eventually';
import { installBridge, removeBridge } from '../../lib/testing/fake_bridge';
import type { ForumPost, ForumTopic, User } from '../../lib/types';
import ForumsPage from './ForumsPage.svelte';
import { forumSignature } from './signature';

let page: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (page) unmount(page);
  page = null;
  document.body.innerHTML = '';
  removeBridge();
});

function type(field: HTMLInputElement | HTMLTextAreaElement, value: string) {
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

describe('forum signature', () => {
  it('is the name with the role, or the role alone for a blank name', () => {
    expect(forumSignature({ name: 'Demo Teacher', role: 'teacher' })).toBe('Demo Teacher (Teacher)');
    expect(forumSignature({ name: ' Ana ', role: 'student' })).toBe('Ana (Student)');
    expect(forumSignature({ name: '  ', role: 'admin' })).toBe('Admin');
  });
});

describe('forums page', () => {
  it('signs a reply with the signed-in pupil and reloads the thread, then the counts', async () => {
    const pupil: User = { id: 'p1', email: 'p@x', name: 'Ana Pupil', role: 'student', phone: null, created_at: '' };
    installBridge({ login: () => pupil, get_tenancy_context: () => null });
    await auth.login('p@x', 'pw');
    const topics: ForumTopic[] = [{ id: 't1', course_id: 'c1', title: 'Homework', author_name: 'x', post_count: 1, created_at: '' }];
    const posts: ForumPost[] = [{ id: 'f1', topic_id: 't1', author_name: 'Demo Teacher (Teacher)', body: 'Ask here', created_at: '' }];
    const calls = installBridge({
      get_student_dashboard: () => ({ courses: [{ course_id: 'c1', code: 'ALG', title: 'Algebra' }], upcoming: [] }),
      list_forum_topics: () => structuredClone(topics),
      list_forum_posts: () => structuredClone(posts),
      create_forum_post: (args) => {
        const input = args.input as { author_name: string; body: string };
        posts.push({ id: 'f2', topic_id: 't1', author_name: input.author_name, body: input.body, created_at: '' });
        topics[0].post_count++;
      },
    });
    page = mount(ForumsPage, { target: document.body });
    const topicButton = await eventually(() => {
      const button = document.querySelector<HTMLButtonElement>('.topics button');
      expect(button?.textContent).toBe('Homework (1)');
      return button!;
    });
    expect(document.body.textContent).toContain('Select a topic.');
    topicButton.click();
    await eventually(() => expect(document.querySelector('.post strong')?.textContent).toBe('Demo Teacher (Teacher)'));

    const forms = document.querySelectorAll('form');
    type(forms[1].querySelector('textarea')!, 'Is it due Friday?');
    forms[1].requestSubmit();
    await eventually(() => expect(document.querySelector('.topics button')?.textContent).toBe('Homework (2)'));
    expect([...document.querySelectorAll('.post strong')].map((n) => n.textContent)).toEqual(['Demo Teacher (Teacher)', 'Ana Pupil (Student)']);
    const after = calls.map((c) => c.command).slice(calls.findIndex((c) => c.command === 'create_forum_post'));
    expect(after).toEqual(['create_forum_post', 'list_forum_posts', 'list_forum_topics']);
  });

  it('shows "Failed" for a refused topic and keeps the fields', async () => {
    const teacher: User = { id: 't1', email: 't@x', name: 'Tess', role: 'teacher', phone: null, created_at: '' };
    installBridge({ login: () => teacher, get_tenancy_context: () => null });
    await auth.login('t@x', 'pw');
    installBridge({
      list_courses: () => [{ id: 'c1', code: 'ALG', title: 'Algebra' }],
      list_forum_topics: () => [],
      create_forum_topic: () => {
        throw 'Title is required';
      },
    });
    page = mount(ForumsPage, { target: document.body });
    await eventually(() => expect(document.querySelector('option')?.textContent).toBe('ALG'));
    const title = document.querySelector<HTMLInputElement>('.topic-form input')!;
    type(title, 'Hello');
    type(document.querySelector<HTMLTextAreaElement>('.topic-form textarea')!, 'First');
    document.querySelector<HTMLFormElement>('.topic-form')!.requestSubmit();
    await eventually(() => expect(document.querySelector('.error')?.textContent).toBe('Failed'));
    expect(title.value).toBe('Hello');
  });
});

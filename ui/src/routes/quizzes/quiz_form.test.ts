import { describe, expect, it } from 'vitest';
import type { QuizQuestionRow } from '../../lib/types';
import { blankQuestionForm, questionInput, selectedOption } from './quiz_form';

describe('quiz question form', () => {
  it('drops blank options and keeps the chosen letter as the correct index', () => {
    const form = { ...blankQuestionForm(), prompt: 'Pick', options: [' Alpha ', 'Beta', '  ', ''] as [string, string, string, string], correctIndex: 1 };
    expect(questionInput('q1', form, 1)).toEqual({ quiz_id: 'q1', prompt: 'Pick', kind: 'mcq', options: [' Alpha ', 'Beta'], correct_index: 1, points: 1 });
    // An emptied points field sends none, which the core refuses.
    expect(questionInput('q1', form, null).points).toBeUndefined();
  });

  it('sends a short answer with no options and its expected text', () => {
    const form = { ...blankQuestionForm(), kind: 'short_answer' as const, prompt: 'Why?', options: ['x', 'y', '', ''] as [string, string, string, string], expected: 'Observation', points: '2,5' };
    expect(questionInput('q1', form, 2.5)).toEqual({
      quiz_id: 'q1', prompt: 'Why?', kind: 'short_answer', options: [], correct_index: 0, correct_text: 'Observation', points: 2.5,
    });
  });

  it('shows a selected option only when the pupil chose one that exists', () => {
    const question = { id: 'a', options: ['Yes', 'No'] } as QuizQuestionRow;
    const answer = (selected_index: number | null) => ({ question_id: 'a', selected_index, text_answer: null });
    expect(selectedOption(question, answer(1))).toBe('No');
    expect(selectedOption(question, answer(null))).toBeUndefined();
    expect(selectedOption(question, answer(2))).toBeUndefined();
    expect(selectedOption(question, undefined)).toBeUndefined();
  });
});

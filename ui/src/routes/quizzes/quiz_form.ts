// The question form's input, and the answer a pupil gave to a question.
import type { CreateQuizQuestionInput, QuizAttemptAnswer, QuizQuestionRow } from '../../lib/types';

export interface QuestionForm {
  kind: 'mcq' | 'short_answer';
  prompt: string;
  options: [string, string, string, string];
  correctIndex: number;
  expected: string;
  /** The points as typed. */
  points: string;
}

export function blankQuestionForm(): QuestionForm {
  return { kind: 'mcq', prompt: '', options: ['', '', '', ''], correctIndex: 0, expected: '', points: '1' };
}

/**
 * Blank options are dropped (the kept ones as typed); the correct index
 * stays the chosen letter's position. `points` are the typed points as read,
 * null when the field is empty.
 */
export function questionInput(quizId: string, form: QuestionForm, points: number | null): CreateQuizQuestionInput {
  const input: CreateQuizQuestionInput = {
    quiz_id: quizId,
    prompt: form.prompt,
    kind: form.kind,
    options: form.kind === 'mcq' ? form.options.filter((option) => option.trim() !== '') : [],
    correct_index: form.correctIndex,
    // An emptied points field sends none, which the core refuses.
    points: (points ?? undefined) as number,
  };
  if (form.kind === 'short_answer') input.correct_text = form.expected;
  return input;
}

export function answerFor(question: QuizQuestionRow, answers: readonly QuizAttemptAnswer[]): QuizAttemptAnswer | undefined {
  return answers.find((answer) => answer.question_id === question.id);
}

/** The option a pupil chose, when it exists. */
export function selectedOption(question: QuizQuestionRow, answer: QuizAttemptAnswer | undefined): string | undefined {
  const index = answer?.selected_index;
  if (typeof index !== 'number' || index < 0 || index >= question.options.length) return undefined;
  return question.options[index];
}

// Dictation and read-aloud through the web view's speech interfaces. Both
// are missing from some web views; every helper then does nothing (or says
// so), so the pages keep working without them.
import { t } from '../i18n.svelte';

interface RecognitionAlternative {
  transcript: string;
}
interface RecognitionResult {
  isFinal: boolean;
  0: RecognitionAlternative;
}
export interface RecognitionEvent {
  resultIndex: number;
  results: ArrayLike<RecognitionResult>;
}
interface Recognition {
  continuous: boolean;
  interimResults: boolean;
  lang: string;
  onresult: ((event: RecognitionEvent) => void) | null;
  start(): void;
  stop(): void;
}
type RecognitionConstructor = new () => Recognition;

function recognitionConstructor(): RecognitionConstructor | undefined {
  if (typeof window === 'undefined') return undefined;
  const w = window as unknown as { SpeechRecognition?: RecognitionConstructor; webkitSpeechRecognition?: RecognitionConstructor };
  return w.SpeechRecognition ?? w.webkitSpeechRecognition;
}

export function recognitionAvailable(): boolean {
  return recognitionConstructor() !== undefined;
}

export function synthesisAvailable(): boolean {
  return typeof window !== 'undefined' && 'speechSynthesis' in window && typeof SpeechSynthesisUtterance !== 'undefined';
}

/** Splits one result event into its final and its interim text. */
export function splitResults(event: RecognitionEvent): { final: string; interim: string } {
  let final = '';
  let interim = '';
  for (let i = event.resultIndex; i < event.results.length; i++) {
    const result = event.results[i];
    if (result.isFinal) final += result[0].transcript;
    else interim += result[0].transcript;
  }
  return { final, interim };
}

export interface RecognitionHandle {
  stop(): void;
}

export function startRecognition(
  onFinal: (text: string) => void,
  onInterim?: (text: string) => void,
  language = 'en-GB',
): RecognitionHandle {
  const Constructor = recognitionConstructor();
  if (!Constructor) throw new Error(t('materials.speechUnsupported'));
  const recognition = new Constructor();
  recognition.continuous = true;
  recognition.interimResults = true;
  recognition.lang = language;
  recognition.onresult = (event) => {
    const { final, interim } = splitResults(event);
    if (final) onFinal(final.trim());
    if (interim && onInterim) onInterim(interim.trim());
  };
  recognition.start();
  return { stop: () => recognition.stop() };
}

export function speak(text: string, language = 'en-GB'): void {
  if (!synthesisAvailable() || !text.trim()) return;
  window.speechSynthesis.cancel();
  const utterance = new SpeechSynthesisUtterance(text.trim());
  utterance.lang = language;
  utterance.rate = 1;
  window.speechSynthesis.speak(utterance);
}

export function stopSpeaking(): void {
  if (synthesisAvailable()) window.speechSynthesis.cancel();
}

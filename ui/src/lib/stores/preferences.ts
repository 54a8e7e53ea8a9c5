// The appearance and language preferences, and how they are applied to the
// document: accent colour, root font size, colour theme and locale.
import { api } from '../api';
import { getLocale, setLocale } from '../i18n.svelte';
import type { UiPreferences } from '../types';
import { createValueStore } from './value_store';

export const DEFAULT_PREFERENCES: Readonly<UiPreferences> = Object.freeze({
  school_name: 'Halvorn',
  theme: 'default',
  font_scale: '100',
  accent_color: '#2563eb',
  locale: 'en',
});

const BASE_FONT_PX = 15;

/**
 * Puts the preferences on the root element's own style, so they win over the
 * stylesheet (the high-contrast yellow and the narrow-screen font size too).
 * A colour or a scale the web view cannot use leaves the earlier value.
 */
export function applyPreferences(prefs: UiPreferences): void {
  if (typeof document !== 'undefined') {
    const root = document.documentElement;
    if (isUsableColor(prefs.accent_color)) {
      root.style.setProperty('--primary', prefs.accent_color);
      root.style.setProperty('--primary-hover', prefs.accent_color);
    }
    root.style.fontSize = `${(Number(prefs.font_scale) / 100) * BASE_FONT_PX}px`;
    root.setAttribute('data-theme', prefs.theme);
  }
  setLocale(prefs.locale || 'en');
  // Screen readers and hyphenation follow the language of the texts shown.
  if (typeof document !== 'undefined') document.documentElement.lang = getLocale();
}

// Custom properties accept any text, so an unusable colour would otherwise
// replace a good one and leave the buttons without a background. A style
// declaration drops a colour it cannot parse, which tells the two apart.
function isUsableColor(value: string): boolean {
  const probe = document.createElement('span').style;
  probe.color = value;
  return probe.color !== '';
}

const store = createValueStore<UiPreferences>({ ...DEFAULT_PREFERENCES });

export const preferences = {
  get current(): UiPreferences {
    return store.get();
  },
  subscribe: store.subscribe,

  /** Loads and applies the stored preferences, or the defaults when they cannot be read. */
  async init(): Promise<void> {
    let prefs: UiPreferences;
    try {
      prefs = await api.getUiPreferences();
    } catch {
      prefs = { ...DEFAULT_PREFERENCES };
    }
    applyPreferences(prefs);
    store.set(prefs);
  },

  /** Stores, applies and publishes the given record; a failure rejects and changes nothing. */
  async save(prefs: UiPreferences): Promise<void> {
    await api.setUiPreferences(prefs);
    const kept = { ...prefs };
    applyPreferences(kept);
    store.set(kept);
  },
};

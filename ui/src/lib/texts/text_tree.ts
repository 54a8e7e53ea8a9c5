// The shape of a page's texts: groups of named texts, each text given in
// every language we carry, so a missing translation does not compile.

export interface Translated {
  en: string;
  es: string;
}

export type Language = keyof Translated;

export type TextTree = { [name: string]: Translated | TextTree };

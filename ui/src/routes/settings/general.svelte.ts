// The six general settings that three cards edit (video, cloud backup and
// WhatsApp sharing) and the one save that writes them all: all of them that
// the user may save, since those are the ones the cards show.
import { api } from '../../lib/api';
import { t } from '../../lib/i18n.svelte';
import { CardLoad, type LinePlace } from './page_state.svelte';
import { GENERAL_DEFAULTS, GENERAL_KEYS, generalWrites, storedOr, type GeneralFields, type GeneralKey } from './settings_logic';

export class GeneralSettings {
  fields = $state<GeneralFields>({ ...GENERAL_DEFAULTS });
  /** Whether a cloud backup token is stored; the token itself is never shown. */
  cloudTokenSet = $state(false);
  load = new CardLoad();

  constructor(
    /** The keys this user may save, in the save's order. */
    readonly shown: readonly GeneralKey[] = GENERAL_KEYS,
  ) {}

  reload(): Promise<void> {
    return this.load.run(async () => {
      const loaded: GeneralFields = { ...GENERAL_DEFAULTS };
      let tokenSet = false;
      for (const key of GENERAL_KEYS.filter((k) => this.shown.includes(k))) {
        const stored = await api.getSetting(key);
        if (key === 'cloud_backup_token') {
          tokenSet = stored !== null && stored !== '';
          loaded[key] = '';
        } else loaded[key] = storedOr(stored, GENERAL_DEFAULTS[key]);
      }
      this.fields = loaded;
      this.cloudTokenSet = tokenSet;
    });
  }

  /**
   * Writes all that are shown, whichever card asked, and says so at `place`,
   * beside the button pressed; a blank token field keeps the stored token.
   */
  async save(place: LinePlace): Promise<void> {
    if (!this.load.ready) return;
    await place.act(async () => {
      for (const [key, value] of generalWrites(this.fields, this.shown)) await api.setSetting(key, value);
      if (this.fields.cloud_backup_token.trim() !== '') this.cloudTokenSet = true;
      this.fields.cloud_backup_token = '';
      this.fields.whatsapp_country_code = this.fields.whatsapp_country_code.trim() || '1';
      place.ok(t('settings.saved'));
    }, t('settings.saveFailed'));
  }
}

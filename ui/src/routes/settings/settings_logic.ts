// The settings cards' rules that are not about the screen: the records their
// saves send, with blank secret fields left out so the stored secret stays.
import { fixedNumber, formatNumber, readNumber } from '../../lib/format';
import type {
  AutoBackupSettings,
  SavePushSettingsInput,
  SaveSmtpSettingsInput,
  SaveWhatsAppBusinessSettingsInput,
  SaveWhatsAppTemplateSettingsInput,
} from '../../lib/types';

/** A typed whole number (a port, a count): null when the field is empty, undefined when it holds no whole number. */
function typedWholeNumber(typed: string): number | null | undefined {
  const value = readNumber(typed);
  return value === null || (value !== undefined && Number.isInteger(value)) ? value : undefined;
}

/** A typed secret to send, or nothing when the field is blank (the stored one is kept). */
export function typedSecret(field: string): string | undefined {
  const trimmed = field.trim();
  return trimmed === '' ? undefined : trimmed;
}

/** What the webhook verify token's field shows while a token is stored: eight bullets, never the token. */
export const STORED_SECRET = '••••••••';

/** A typed secret over a field that shows bullets while one is stored: nothing while it still begins with a bullet. */
export function typedOverBullets(field: string): string | undefined {
  return field.startsWith(STORED_SECRET[0]) ? undefined : typedSecret(field);
}

/** A stored setting, or the fallback when none is stored. */
export function storedOr(value: string | null, fallback: string): string {
  return value ?? fallback;
}

/** The six settings that the general save writes, in their order. */
export interface GeneralFields {
  external_video_url: string;
  plugnmeet_base_url: string;
  plugnmeet_room: string;
  cloud_backup_url: string;
  cloud_backup_token: string;
  whatsapp_country_code: string;
}

export const GENERAL_DEFAULTS: Readonly<GeneralFields> = Object.freeze({
  external_video_url: '',
  plugnmeet_base_url: '',
  plugnmeet_room: 'halvorn',
  cloud_backup_url: '',
  cloud_backup_token: '',
  whatsapp_country_code: '1',
});

export type GeneralKey = keyof GeneralFields;
export const GENERAL_KEYS = Object.keys(GENERAL_DEFAULTS) as GeneralKey[];

/**
 * The key-value pairs the general save writes, in their order: those of
 * `shown` only (the ones the user may save, and so is shown), the country
 * code trimmed, "1" when blank.
 */
export function generalWrites(fields: GeneralFields, shown: readonly GeneralKey[] = GENERAL_KEYS): [GeneralKey, string][] {
  return GENERAL_KEYS.filter((key) => shown.includes(key)).map((key) => {
    if (key === 'whatsapp_country_code') return [key, fields[key].trim() || '1'];
    return [key, fields[key]];
  });
}

export interface SmtpFields {
  host: string;
  /** The port as typed. */
  port: string;
  username: string;
  from: string;
  password: string;
  use_tls: boolean;
}

/** The settings to save, or null when the port is no whole number; an emptied port field sends null. */
export function smtpSaveInput(fields: SmtpFields): SaveSmtpSettingsInput | null {
  const port = typedWholeNumber(fields.port);
  if (port === undefined) return null;
  const input: SaveSmtpSettingsInput = {
    host: fields.host,
    port,
    username: fields.username,
    from: fields.from,
    use_tls: fields.use_tls,
  };
  const password = typedSecret(fields.password);
  if (password !== undefined) input.password = password;
  return input;
}

export interface PushFields {
  enabled: boolean;
  fcm_project_id: string;
  fcm_service_account_json: string;
  apns_key_id: string;
  apns_team_id: string;
  apns_bundle_id: string;
  apns_private_key: string;
  apns_use_sandbox: boolean;
}

export function pushSaveInput(fields: PushFields): SavePushSettingsInput {
  const input: SavePushSettingsInput = {
    enabled: fields.enabled,
    fcm_project_id: fields.fcm_project_id.trim(),
    apns_key_id: fields.apns_key_id.trim(),
    apns_team_id: fields.apns_team_id.trim(),
    apns_bundle_id: fields.apns_bundle_id.trim(),
    apns_use_sandbox: fields.apns_use_sandbox,
  };
  const account = typedSecret(fields.fcm_service_account_json);
  if (account !== undefined) input.fcm_service_account_json = account;
  const key = typedSecret(fields.apns_private_key);
  if (key !== undefined) input.apns_private_key = key;
  return input;
}

export interface BusinessFields {
  api_version: string;
  phone_number_id: string;
  access_token: string;
  webhook_verify_token: string;
  app_secret: string;
}

/** The Cloud API settings to save; a blank token or secret field keeps the stored one. */
export function businessSaveInput(fields: BusinessFields): SaveWhatsAppBusinessSettingsInput {
  const input: SaveWhatsAppBusinessSettingsInput = { api_version: fields.api_version, phone_number_id: fields.phone_number_id };
  const token = typedSecret(fields.access_token);
  if (token !== undefined) input.access_token = token;
  const verify = typedOverBullets(fields.webhook_verify_token);
  if (verify !== undefined) input.webhook_verify_token = verify;
  const secret = typedSecret(fields.app_secret);
  if (secret !== undefined) input.app_secret = secret;
  return input;
}

export interface TemplateFields {
  assignment_name: string;
  assignment_language: string;
  group_invite_name: string;
  group_invite_language: string;
}

/** Both templates at once, whichever button saves them; a blank language is "en". */
export function templateSaveInput(fields: TemplateFields): SaveWhatsAppTemplateSettingsInput {
  const input: SaveWhatsAppTemplateSettingsInput = {
    assignment_name: fields.assignment_name.trim(),
    assignment_language: fields.assignment_language.trim() || 'en',
    group_invite_language: fields.group_invite_language.trim() || 'en',
  };
  const invite = fields.group_invite_name.trim();
  if (invite) input.group_invite_name = invite;
  return input;
}

/** A backup file's size: bytes below 1 KB, then KB below 1 MB, then MB, with one decimal. */
export function backupSize(bytes: number): string {
  if (bytes < 1024) return `${formatNumber(bytes)} B`;
  if (bytes < 1024 * 1024) return `${fixedNumber(bytes / 1024, 1)} KB`;
  return `${fixedNumber(bytes / (1024 * 1024), 1)} MB`;
}

/** The download name of an exported backup: its export date. */
export function backupFileName(exportedAt: string): string {
  return `halvorn-backup-${exportedAt.slice(0, 10)}.json`;
}

export interface AutoBackupFields {
  enabled: boolean;
  interval: string;
  /** The number to keep as typed. */
  max_keep: string;
}

/**
 * The schedule to save, or null when the number to keep is no whole number;
 * an emptied field sends null (the command keeps its bounds).
 */
export function autoBackupInput(fields: AutoBackupFields): AutoBackupSettings | null {
  const keep = typedWholeNumber(fields.max_keep);
  if (keep === undefined) return null;
  return { enabled: fields.enabled, interval: fields.interval, max_keep: keep };
}

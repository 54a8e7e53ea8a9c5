// Fixed addresses the pages show: the demo accounts of a fresh database and
// the product's public places.

/** The e-mail domain of the accounts that a new database is seeded with. */
export const DEMO_EMAIL_DOMAIN = 'halvorn.local';

export const DEMO_ACCOUNTS = {
  admin: `admin@${DEMO_EMAIL_DOMAIN}`,
  teacher: `teacher@${DEMO_EMAIL_DOMAIN}`,
  student: `student@${DEMO_EMAIL_DOMAIN}`,
  parent: `parent@${DEMO_EMAIL_DOMAIN}`,
} as const;

export const SOURCE_HOST_NAME = 'GitHub';
export const SOURCE_REPOSITORY_URL = 'https://github.com/halvorn/halvorn';
export const DEPLOY_GUIDE_URL = `${SOURCE_REPOSITORY_URL}/blob/main/DEPLOY.md`;
export const PRODUCT_DOWNLOAD_URL = `${SOURCE_REPOSITORY_URL}/releases`;

/** The public site of the free textbooks the course materials attach. */
export const OPENSTAX_SITE_URL = 'https://openstax.org';
/** The public site of the AI labs matched to every material. */
export const TESSIVO_SITE_URL = 'https://tessivo.com';

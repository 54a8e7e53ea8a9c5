// The sign-in page. It shows the English texts in every locale; the Spanish
// ones are carried beside them like every other page's.
import type { TextTree } from './text_tree';

export const loginTexts = {
  login: {
    title: { en: 'Sign in to your local workspace', es: 'Inicia sesión en tu espacio local' },
    email: { en: 'Email', es: 'Correo' },
    password: { en: 'Password', es: 'Contraseña' },
    submit: { en: 'Sign in', es: 'Entrar' },
    signingIn: { en: 'Signing in...', es: 'Entrando...' },
    failed: { en: 'Login failed', es: 'No se pudo iniciar sesión' },
    demo: { en: 'Demo: {email}', es: 'Demo: {email}' },
    help: { en: 'Help & setup guide', es: 'Ayuda y guía de instalación' },
    download: { en: 'Download', es: 'Descargar' },
  },
} satisfies TextTree;

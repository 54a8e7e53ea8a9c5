// The users page.
// Each text stands in English and Spanish side by side.
import type { TextTree } from './text_tree';

export const usersTexts = {
  users: {
    title: { en: 'Users', es: 'Usuarios' },
    subtitle: {
      en: 'Manage teachers, students, admins, and parents. Add phone numbers for WhatsApp sharing.',
      es: 'Gestiona profesores, alumnos, administradores y padres. Añade teléfonos para compartir por WhatsApp.',
    },
    add: { en: 'Add user', es: 'Añadir usuario' },
    cancel: { en: 'Cancel', es: 'Cancelar' },
    fullName: { en: 'Full name', es: 'Nombre completo' },
    email: { en: 'Email', es: 'Correo' },
    role: { en: 'Role', es: 'Rol' },
    password: { en: 'Password', es: 'Contraseña' },
    create: { en: 'Create user', es: 'Crear usuario' },
    name: { en: 'Name', es: 'Nombre' },
    phone: { en: 'Phone', es: 'Teléfono' },
    created: { en: 'Created', es: 'Creado' },
    edit: { en: 'Edit', es: 'Editar' },
    save: { en: 'Save', es: 'Guardar' },
    phonePlaceholder: { en: '+1 555 123 4567', es: '+1 555 123 4567' },
    gdpr: { en: 'WhatsApp GDPR', es: 'RGPD de WhatsApp' },
    none: { en: 'No users found.', es: 'No se encontraron usuarios.' },
    loadFailed: { en: 'Failed to load users', es: 'No se pudieron cargar los usuarios' },
    createFailed: { en: 'Failed to create user', es: 'No se pudo crear el usuario' },
    phoneFailed: { en: 'Failed to update phone', es: 'No se pudo actualizar el teléfono' },
    exportFailed: { en: 'Export failed', es: 'No se pudo exportar' },
    setPassword: { en: 'Set password', es: 'Cambiar contraseña' },
    newPasswordFor: { en: 'New password for {name}', es: 'Nueva contraseña para {name}' },
    passwordFailed: { en: 'Failed to set password', es: 'No se pudo cambiar la contraseña' },
    passwordSet: { en: 'Password changed for {name}.', es: 'Contraseña cambiada para {name}.' },
  },
  roleNames: {
    admin: { en: 'Admin', es: 'Administrador' },
    teacher: { en: 'Teacher', es: 'Profesor' },
    student: { en: 'Student', es: 'Alumno' },
    parent: { en: 'Parent', es: 'Padre o madre' },
  },
} satisfies TextTree;

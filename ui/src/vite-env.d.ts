/// <reference types="svelte" />
/// <reference types="vite/client" />

// The QR encoder's part that the interface uses (see vite.config.ts).
declare module 'qrcode-generator' {
  interface QrCode {
    addData(data: string): void;
    make(): void;
    getModuleCount(): number;
    isDark(row: number, col: number): boolean;
  }
  export default function qrcode(typeNumber: number, errorCorrectionLevel: 'L' | 'M' | 'Q' | 'H'): QrCode;
}

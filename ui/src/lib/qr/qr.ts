// A QR code drawn here, never by an outside image service: what it carries
// (a capture session's pad address, whose id is that session's only key)
// stays on this machine.
import qrcode from 'qrcode-generator';

export interface QrDrawing {
  /** Modules along one side, without the quiet zone. */
  size: number;
  /** One SVG path of every dark module, one unit per module. */
  path: string;
}

/** The code of `text` (the smallest version that holds it, medium error correction). */
export function drawQr(text: string): QrDrawing {
  const code = qrcode(0, 'M');
  code.addData(text);
  code.make();
  const size = code.getModuleCount();
  let path = '';
  for (let row = 0; row < size; row++) {
    for (let col = 0; col < size; col++) {
      if (code.isDark(row, col)) path += `M${col} ${row}h1v1h-1z`;
    }
  }
  return { size, path };
}

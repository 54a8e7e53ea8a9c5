// A stand-in for the desktop shell's bridge in unit tests: answers commands
// from a table of handlers and records every call.

export interface BridgeCall {
  command: string;
  args: Record<string, unknown>;
  options: unknown;
}

/** A handler's return value resolves the call; whatever it throws rejects it, unchanged. */
export type Handler = (args: Record<string, unknown>) => unknown;

export function installBridge(handlers: Record<string, Handler> = {}): BridgeCall[] {
  const calls: BridgeCall[] = [];
  const target = globalThis as unknown as { window?: Record<string, unknown> };
  if (target.window === undefined) target.window = {};
  target.window.__HALVORN__ = {
    invoke(command: string, args: Record<string, unknown>, options?: unknown): Promise<unknown> {
      calls.push({ command, args, options });
      const handler = handlers[command];
      if (!handler) return Promise.reject(`unknown command ${command}`);
      try {
        return Promise.resolve(handler(args));
      } catch (refusal) {
        return Promise.reject(refusal);
      }
    },
  };
  return calls;
}

export function removeBridge(): void {
  const target = globalThis as unknown as { window?: Record<string, unknown> };
  if (target.window) delete target.window.__HALVORN__;
}


// The window grants, read from the same data file that generates the
// program's own table, so the fake shell refuses exactly what the real one does.
import grants from '../../../src/config/grants.json';

export type WindowLabel = 'main' | 'onboarding' | 'live' | 'pil' | 'tray';

export interface Grants {
  windows: string[];
  commands: Record<string, string[]>;
  shell: Record<string, string[]>;
}

export const GRANTS: Grants = grants;

export const SHELL_LISTEN = 'event|listen';
export const SHELL_UNLISTEN = 'event|unlisten';
export const SHELL_START_DRAGGING = 'window|start_dragging';
export const SHELL_TOGGLE_MAXIMIZE = 'window|toggle_maximize';

export function windowMayCall(label: string, command: string, table: Grants = GRANTS): boolean {
  const entry = Object.prototype.hasOwnProperty.call(table.commands, command)
    ? table.commands[command]
    : Object.prototype.hasOwnProperty.call(table.shell, command)
      ? table.shell[command]
      : undefined;
  return !!entry && entry.includes(label);
}

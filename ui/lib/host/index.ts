// The page's only way to the host: the five program commands, events, and the platform services.
// Every service operation is addressed as "service:operation" and admitted per window by the host.
import { call, onDeliver, wholeText, type TextAnswer } from './transport';

export { setTransport, type TextAnswer } from './transport';

// ---- The program's own commands -------------------------------------------------------------------

export interface GitStatus {
  installed: boolean;
  outdated: boolean;
}

export interface Commands {
  get_launch_args: { args: Record<string, never>; result: string[] };
  run_git_diff: { args: { leftPath: string; rightPath: string; ignoreWhitespace: boolean }; result: TextAnswer };
  check_git_status: { args: Record<string, never>; result: GitStatus };
  run_git_setup: { args: Record<string, never>; result: null };
  remove_git_integration: { args: Record<string, never>; result: null };
}

export function invoke<K extends keyof Commands>(
  cmd: K,
  ...args: Commands[K]['args'] extends Record<string, never> ? [] : [Commands[K]['args']]
): Promise<Commands[K]['result']> {
  return call(cmd, (args[0] ?? {}) as Record<string, unknown>) as Promise<Commands[K]['result']>;
}

// The same for a call the page may stop waiting for: once `signal` aborts, the host is told (and
// stops the work where it can) and the call rejects.
export function invokeUntil<K extends keyof Commands>(
  signal: AbortSignal,
  cmd: K,
  ...args: Commands[K]['args'] extends Record<string, never> ? [] : [Commands[K]['args']]
): Promise<Commands[K]['result']> {
  return call(cmd, (args[0] ?? {}) as Record<string, unknown>, signal) as Promise<Commands[K]['result']>;
}

// git's diff of the pair as one text, for a caller that needs it whole (a patch to write); the diff
// view parses the answer of run_git_diff as it comes instead.
export async function gitDiffText(args: Commands['run_git_diff']['args']): Promise<string> {
  return wholeText(await invoke('run_git_diff', args));
}

// ---- Events ---------------------------------------------------------------------------------------

export interface HostEvent<T> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

let nextListenerId = 1;

// Answers the function that ends the listening.
export async function listen<T>(event: string, handler: (e: HostEvent<T>) => void): Promise<UnlistenFn> {
  const id = nextListenerId++;
  await call('event:listen', { event, id });
  const stop = onDeliver((name, payload) => {
    if (name === event) handler({ event: name, payload: payload as T });
  });
  let done = false;
  return () => {
    if (done) return;
    done = true;
    stop();
    call('event:unlisten', { event, id }).catch(() => {});
  };
}

// Emits to every target: every window's page, this one included.
export async function emit(event: string, payload: unknown = null): Promise<void> {
  await call('event:emit', { event, payload });
}

// ---- Application ----------------------------------------------------------------------------------

export const getVersion = () => call('app:version') as Promise<string>;
export const getName = () => call('app:name') as Promise<string>;
export const getIdentifier = () => call('app:identifier') as Promise<string>;

// ---- URL opener -----------------------------------------------------------------------------------

export async function openUrl(url: string): Promise<void> {
  await call('opener:open_url', { url });
}

export async function revealItemInDir(path: string): Promise<void> {
  await call('opener:reveal_item_in_dir', { path });
}

// ---- Dialogs --------------------------------------------------------------------------------------

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  recursive?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

// A path, a list of paths (multiple), or null when the user cancelled.
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return call('dialog:open', { ...options }) as Promise<string | string[] | null>;
}

export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return call('dialog:save', { ...options }) as Promise<string | null>;
}

export async function message(text: string, options: { title?: string; kind?: 'info' | 'warning' | 'error' } = {}) {
  await call('dialog:message', { message: text, ...options });
}

// ---- File system (within the permitted scope) ---------------------------------------------------

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

export const exists = (path: string) => call('fs:exists', { path }) as Promise<boolean>;
export const mkdir = (path: string, options: { recursive?: boolean } = {}) =>
  call('fs:mkdir', { path, ...options }) as Promise<null>;
export const readDir = (path: string) => call('fs:read_dir', { path }) as Promise<DirEntry[]>;
export const readFile = async (path: string) =>
  new Uint8Array((await call('fs:read_file', { path })) as number[]);
// Fails on text that is not valid UTF-8; a leading byte-order mark stays as U+FEFF. A large file
// arrives in blocks; its reader wants the text whole.
export async function readTextFile(path: string): Promise<string> {
  return wholeText((await call('fs:read_text_file', { path })) as TextAnswer);
}
export async function writeTextFile(path: string, contents: string): Promise<void> {
  await call('fs:write_text_file', { path, contents });
}

export async function* readTextFileLines(path: string): AsyncGenerator<string> {
  const id = (await call('fs:read_text_file_lines', { path })) as number;
  for (;;) {
    const [lines, done] = (await call('fs:read_text_file_lines_next', { id })) as [string[], boolean];
    yield* lines;
    if (done) return;
  }
}

// ---- Window state ---------------------------------------------------------------------------------

export const StateFlags = { SIZE: 1, POSITION: 2, MAXIMIZED: 4, VISIBLE: 8, DECORATIONS: 16, FULLSCREEN: 32 } as const;

export async function restoreStateCurrent(flags: number): Promise<void> {
  await call('window-state:restore_state', { flags });
}

export async function saveWindowState(flags: number): Promise<void> {
  await call('window-state:save_window_state', { flags });
}

export const stateFilename = () => call('window-state:filename') as Promise<string>;

// ---- Files dropped onto the window ----------------------------------------------------------------

export interface FileDropEvent {
  type: 'enter' | 'over' | 'drop' | 'leave';
  // Full paths; empty for "over" and "leave".
  paths: string[];
  // In CSS pixels of the page's viewport.
  position: { x: number; y: number };
}

// The shell reports drops with full paths (the page's own drop event gives only bare names) and
// admits the dropped paths to the file-system scope before the event arrives.
export function onFileDrop(handler: (e: FileDropEvent) => void): Promise<UnlistenFn> {
  return listen<FileDropEvent>('shell:file-drop', (e) => handler(e.payload));
}

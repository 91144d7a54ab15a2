// The fixed texts of the Settings content.

export const THEMES = ['auto', 'light', 'dark'] as const;

export const GIT_CONFIG_COMMANDS = [
  'git config --global diff.tool pellivar',
  `git config --global difftool.pellivar.cmd 'pellivar-git "$LOCAL" "$REMOTE"'`,
  'git config --global difftool.prompt false',
  'git config --global merge.tool pellivar',
  `git config --global mergetool.pellivar.cmd 'pellivar-git "$LOCAL" "$REMOTE" "$BASE" "$MERGED"'`,
  'git config --global mergetool.pellivar.trustExitCode true',
  'git config --global mergetool.keepBackup false'
];

export const USAGE = [
  ['git difftool <file>', 'Diff a specific file in Pellivar'],
  ['git difftool HEAD~1 <file>', 'Diff a file against a commit'],
  ['git mergetool', 'Resolve all merge conflicts']
];

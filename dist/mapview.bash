# Bash completion for mapview: map files and folders, and --help and --version.

_mapview() {
  local cur prev words cword
  _init_completion || return
  # The whole command line is one path: only the first word is completed.
  [[ $cword -eq 1 ]] || return
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "--help --version" -- "$cur"))
    return
  fi
  _filedir map
}
complete -F _mapview mapview

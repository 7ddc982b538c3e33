# bash completion for morvalen-cli
_morvalen_cli() {
  local cur prev words cword
  _init_completion 2>/dev/null || {
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  }
  local commands="get set del apps keys dump load ls mkdir mv rm post shell"
  local options="-H --host -p --port --password-file --hosts-file --timeout --tls --ca-file --json --version --help"
  case $prev in
    --password-file|--hosts-file|--ca-file)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    --format)
      COMPREPLY=($(compgen -W "ini lines sh" -- "$cur"))
      return ;;
    -p|--port|--timeout|-H|--host|--default|--prefix|--u32)
      return ;;
  esac
  local command="" i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --password-file|--hosts-file|--ca-file|-p|--port|--timeout|-H|--host) ((i++)) ;;
      -*) ;;
      *) command=${words[i]}; break ;;
    esac
  done
  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
    return
  fi
  if [[ $cur == -* ]]; then
    local extra=""
    case $command in
      get) extra="--hex --default" ;;
      set) extra="--hex --u32 --stdin --existing" ;;
      dump) extra="--format --prefix" ;;
      mkdir) extra="-p --parents" ;;
    esac
    COMPREPLY=($(compgen -W "$extra $options" -- "$cur"))
  fi
}
complete -F _morvalen_cli morvalen-cli

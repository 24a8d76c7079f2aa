# The candidates zsh's completion offers for a command line, one a line:
# zsh -f zsh_candidates.zsh FOLDER WORK LINE
# An interactive zsh in a pseudo-terminal, with FOLDER on fpath and
# compinit's dump in WORK, gets LINE and a Tab. Every match handed to
# compadd is printed between two marker lines (written so that the echo of
# the typed commands holds no marker), and the shell ends after the
# completion.
zmodload zsh/zpty
zpty shell zsh -f -i
zpty -w shell "PROMPT=; fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -d ${(q)2}/zcompdump"
zpty -w shell 'bindkey "^I" complete-word; marker() { print -r -- "<<""mark>>" }; compprefuncs=(marker); comppostfuncs=(marker exit)'
zpty -w shell 'compadd() { local -a found; builtin compadd -A found "$@"; (( $#found )) && print -rl -- "[["${^found}; builtin compadd "$@" }'
zpty -w shell "$3"$'\t'
local line
integer markers=0
while (( markers < 2 )) && zpty -r shell line; do
  line=${line//$'\r'/}
  if [[ $line == *'<<mark>>'* ]]; then
    (( markers++ ))
  elif (( markers == 1 )) && [[ $line == '[['* ]]; then
    print -r -- ${${line#\[\[}%$'\n'}
  fi
done
zpty -d shell

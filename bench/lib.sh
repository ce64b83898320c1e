# Timing helpers shared by the comparison scripts in bench/ (sourced).
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN {print b - a}'; }
timed() {  # timed ARRAY command...: appends the command's wall seconds to ARRAY
  local -n into=$1
  shift
  local s
  s=$(now)
  "$@"
  into+=("$(since "$s")")
}
median() { sort -g | awk '{a[NR]=$1} END {printf "%.6f", (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
fmt() { awk -v a="$1" 'BEGIN {printf "%.2f", a}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
# against_untagged LABEL ANCHOR TAGGED TAGGED_ANCHOR UNTAGGED UNTAGGED_ANCHOR WHAT: the line of a
# tagged corpus, its ratio to its anchor and how far that stands from the untagged line's.
against_untagged() {
  local r_tagged r_plain
  r_tagged=$(awk -v a="$3" -v b="$4" 'BEGIN {print a / b}')
  r_plain=$(awk -v a="$5" -v b="$6" 'BEGIN {print a / b}')
  echo "$1: daxren $(fmt "$3") s, $2 $(fmt "$4") s, daxren/${2%%/*} $(ratio "$3" "$4")," \
    "$(awk -v a="$r_tagged" -v b="$r_plain" 'BEGIN {printf "%+.1f", (a / b - 1) * 100}') % against the untagged $7"
}

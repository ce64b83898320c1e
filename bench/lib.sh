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

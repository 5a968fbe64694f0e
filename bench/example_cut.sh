# Sourced by the whole-run benchmark scripts: the run period of an example's
# control file and its cut to the first days.
#
#   ctl_value FILE NAME   the value of the line "<value>  <name>" of FILE
#   run_period FILE       "start end" (YYYY-MM-DD) of the control file
#   cut_to_days FILE N    moves the end date of FILE to the end of day N of
#                         the run, never past the file's own end

ctl_value() { sed -nE "s/^([0-9]+)[[:space:]]+$2\b.*/\1/p" "$1" | head -1; }

run_period() {
  local start end
  start="$(date -u -d "$(ctl_value "$1" 'start year')-$(ctl_value "$1" 'start month')-$(ctl_value "$1" 'start day')" +%F)"
  end="$(date -u -d "$(ctl_value "$1" 'end year')-$(ctl_value "$1" 'end month')-$(ctl_value "$1" 'end day')" +%F)"
  echo "$start $end"
}

cut_to_days() {
  local start end last y m d
  read -r start end <<<"$(run_period "$1")"
  last="$(date -u -d "$start + $(($2 - 1)) days" +%Y-%m-%d)"
  [[ "$(date -u -d "$last" +%s)" -lt "$(date -u -d "$end" +%s)" ]] || return 0
  read -r y m d <<<"$(date -u -d "$last" '+%Y %-m %-d')"
  sed -i -E "s/^[0-9]+([[:space:]]+end day\b)/$d\1/; s/^[0-9]+([[:space:]]+end month\b)/$m\1/; \
             s/^[0-9]+([[:space:]]+end year\b)/$y\1/" "$1"
}

#!/usr/bin/env bash
# Checks the include directions of src/: a module includes only itself and the modules below it
# (docs/architektur.md), never another module's internal/, and the rooms of src/mcp include only
# what their row of the table below allows. Tests, fuzz targets and test servers may include
# anything. Prints every offending line and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# Module: the modules (and rooms) it may include besides itself.
declare -A erlaubt=(
  [basis]=""
  [nummernfrei]="basis"
  [fehlerkatalog]="basis"
  [begruendung]="basis"
  [buendel]="basis"
  [projekt]="basis"
  [compose]="basis"
  [bundle]="basis"
  [runbook]="basis projekt"
  [anmeldung]="basis nummernfrei"
  [mcp]="basis nummernfrei fehlerkatalog begruendung buendel projekt compose bundle runbook anmeldung version"
  [befehlszeile]="basis mcp version"
  [version]=""
  # The process entry joins everything.
  [main]="basis nummernfrei fehlerkatalog begruendung buendel projekt compose bundle runbook anmeldung mcp befehlszeile version"
)
# The rooms of src/mcp and what each may include of the others: the protocol at the bottom (it
# knows the per-call Dienst), then the call layer, the tools, the dispatch; server.cpp joins them.
declare -A raeume=(
  [mcp/protokoll]="mcp/steuerung/dienst.h"
  [mcp/steuerung]=""
  [mcp/werkzeuge]="mcp/steuerung mcp/protokoll mcp/verteilung/sitzung.h"
  [mcp/verteilung]="mcp/protokoll mcp/steuerung mcp/werkzeuge"
  [mcp]="mcp/protokoll mcp/steuerung mcp/werkzeuge mcp/verteilung"
)

fehler=0
melden() {
  echo "$1: $2 ($3)"
  fehler=1
}

while IFS= read -r datei; do
  case "$datei" in
    *_test.cpp | *_fuzz.cpp | *testserver.h | *testhilfe.h | *test_hilfe.h | */schreiben/*) continue ;;
  esac
  rest=${datei#src/}
  modul=${rest%%/*}
  [ "$modul" = "main.cpp" ] && modul=main
  raum=""
  if [ "$modul" = mcp ]; then
    teil=${rest#mcp/}
    case "$teil" in
      */*) raum="mcp/${teil%%/*}" ;;
      *) raum=mcp ;;
    esac
  fi
  while IFS= read -r ziel; do
    zielmodul=${ziel%%/*}
    # Only our own headers: a folder of src/ (system headers use <>, ours "").
    [ -d "src/$zielmodul" ] || continue
    if [[ "$ziel" == */internal/* && "$zielmodul" != "$modul" ]]; then
      melden "$datei" "$ziel" "internal/ of another module"
      continue
    fi
    if [ "$zielmodul" != "$modul" ]; then
      [[ " ${erlaubt[$modul]} " == *" $zielmodul "* ]] ||
        melden "$datei" "$ziel" "$modul may not include $zielmodul"
      continue
    fi
    [ -n "$raum" ] || continue
    zielteil=${ziel#mcp/}
    case "$zielteil" in
      */*) zielraum="mcp/${zielteil%%/*}" ;;
      *) zielraum=mcp ;;
    esac
    [ "$zielraum" = "$raum" ] && continue
    ok=0
    for e in ${raeume[$raum]}; do
      if [ "$e" = "$zielraum" ] || [ "$e" = "$ziel" ]; then ok=1; fi
    done
    [ $ok = 1 ] || melden "$datei" "$ziel" "$raum may not include $zielraum"
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$datei")
done < <(find src -name '*.cpp' -o -name '*.h' | sort)

if [ $fehler = 0 ]; then echo "include directions: all as docs/architektur.md says"; fi
exit $fehler

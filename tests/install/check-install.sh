#!/usr/bin/env bash
# check-install.sh BUILD VERSION PROGRAM...: installs BUILD into a temporary prefix, checks
# every file and mode there, then installs again over an administrator's settings.
set -euo pipefail
export LC_ALL=C
build=$1 version=$2
shift 2
programs=("$@")
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_eq() { [ "$2" = "$3" ] || fail "$1: expected '$3', found '$2'"; }

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; exit 1; }
rm -f "$prefix.log"

data=share/tollvane
expected=(
  "${programs[@]}"
  tollvane-client.so
  tollvane-watchdog.so
  tollvane.ini
  $data/tollvane.ini
  $data/odbcinst.ini
  $data/tollvane.desktop
  $data/schema.sql
  $data/grants.sql
  $data/system/etc/X11/Xsession.d/95tollvane
  $data/system/lib/systemd/system/tollvane@.service
  $data/hardening/usr/lib/systemd/logind.conf.d/tollvane.conf
  $data/hardening/usr/lib/systemd/system.conf.d/tollvane.conf
  $data/hardening/usr/lib/sysctl.d/90-tollvane.conf
  $data/hardening/usr/share/X11/xorg.conf.d/10-tollvane.conf
  $data/system/usr/share/polkit-1/rules.d/tollvane.rules
)
# Exactly these files: nothing missing, nothing extra (a test program, a stray build file).
expect_eq "installed files" "$(cd "$prefix" && find . -type f -printf '%P\n' | sort)" \
  "$(printf '%s\n' "${expected[@]}" | sort)"

for program in "${programs[@]}"; do
  [ -x "$prefix/$program" ] || { fail "$program is not executable"; continue; }
  expect_eq "$program --version" "$("$prefix/$program" --version 2>&1 | head -n 1)" "$program $version"
done
# The settings tool deciphers passwords, the accounts tool tops up with the database's; the
# settings file holds them.
expect_eq "mode of tollvane-settings" "$(stat -c %a "$prefix/tollvane-settings")" 750
expect_eq "mode of tollvane-accounts" "$(stat -c %a "$prefix/tollvane-accounts")" 750
for module in tollvane-client.so tollvane-watchdog.so; do
  expect_eq "mode of $module" "$(stat -c %a "$prefix/$module")" 644
done
expect_eq "mode of tollvane.ini" "$(stat -c %a "$prefix/tollvane.ini")" 600
expect_eq "mode of the Xsession hook" "$(stat -c %a "$prefix/$data/system/etc/X11/Xsession.d/95tollvane")" 644

settings() { "$prefix/tollvane-settings" --file "$prefix/tollvane.ini" "$@"; }
expect_eq "default ServerName" "$(settings get Plhktra ServerName --decipher)" 127.0.0.1
expect_eq "default ServerPort" "$(settings get Plhktra ServerPort --decipher)" 3306
expect_eq "default TimeToRestat" "$(settings get Plhktra TimeToRestat)" 2
cmp -s "$prefix/tollvane.ini" "$prefix/$data/tollvane.ini" || fail "tollvane.ini differs from the default file"

# The programs' folder is filled in wherever a file names it.
if grep -rn '@[A-Z_]*@' "$prefix/$data"; then fail "placeholders left"; fi
unit=$prefix/$data/system/lib/systemd/system/tollvane@.service
for line in "ExecStart=$prefix/watchdog.exe --cover-at-start" "User=tollvane" "Restart=always" "RestartSec=0"; do
  grep -qx "$line" "$unit" || fail "the unit lacks '$line'"
done
grep -qx "Exec=$prefix/tollvane" "$prefix/$data/tollvane.desktop" || fail "the desktop file does not start $prefix/tollvane"
grep -q "\[ -x $prefix/tollvane \]" "$prefix/$data/system/etc/X11/Xsession.d/95tollvane" \
  || fail "the session hook does not look for $prefix/tollvane"
sh -n "$prefix/$data/system/etc/X11/Xsession.d/95tollvane" || fail "the session hook is no valid sh"
grep -q '^Driver=/usr/lib/.*/libmaodbc.so$' "$prefix/$data/odbcinst.ini" || fail "odbcinst.ini names no connector"

# A second install keeps what the administrator set.
settings set Plhktra ServerName db.lab.example
cmake --install "$build" --prefix "$prefix" >/dev/null
expect_eq "ServerName after a second install" "$(settings get Plhktra ServerName --decipher)" db.lab.example

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install tree in order: ${#expected[@]} files"

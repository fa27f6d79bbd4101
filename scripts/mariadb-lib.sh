# Shared by scripts/db and scripts/cluster: private mariadbd processes run by the calling
# user (root included) under .state/, never the system service.

schema_sql=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/schema.sql

# Extra server options for every private server, e.g. for a load test:
#   TOLLVANE_DB_OPTIONS="--thread-handling=pool-of-threads --max-connections=12000"
# All of it, across lines: read alone would stop at the first line break.
read -r -d '' -a extra_server_options <<<"${TOLLVANE_DB_OPTIONS:-}" || true

# The servers run as the calling user (root or a user with sudo alike); only root must name
# itself, since mariadbd refuses to run as root otherwise.
server_user=()
if [[ $(id -u) -eq 0 ]]; then server_user=(--user=root); fi
# Debian keeps mariadbd and haproxy in /usr/sbin, which a user's PATH leaves out.
case ":$PATH:" in *:/usr/sbin:*) ;; *) PATH=$PATH:/usr/sbin:/sbin ;; esac

# The client for a server on 127.0.0.1 at the given port, as root without a password.
client_for() { # port -> sets the array "client"
    client=(mariadb --no-defaults --protocol=TCP --host=127.0.0.1 --port="$1" --user=root
        --default-character-set=utf8mb4 --connect-timeout=2)
}

proc_state() { local s; s=$(<"/proc/$1/stat") && s=${s##*) } && echo "${s%% *}"; }

# The process behind a pid file when it is a live mariadbd: prints its pid and succeeds.
# A zombie (state Z) or a dead pid counts as stopped, whatever kill -0 says.
live_mariadbd() { # pidfile
    [[ -f $1 ]] || return 1
    local pid st
    pid=$(<"$1")
    [[ $pid =~ ^[0-9]+$ ]] || return 1
    st=$(proc_state "$pid" 2>/dev/null) || return 1
    [[ $st != Z && $st != X ]] || return 1
    [[ $(cat "/proc/$pid/comm" 2>/dev/null) == mariadbd ]] || return 1
    echo "$pid"
}

# A new data folder with root reachable over TCP without a password; marks it .fresh so
# that the demo account is loaded once. Exits with the installer's log when it fails.
install_datadir() { # datadir logfile
    [[ -d $1/mysql ]] && return 0
    rm -rf "$1"
    # A temporary folder of its own: installs started side by side clear /tmp of each
    # other's temporary tables.
    local tmp="$1.install-tmp"
    rm -rf "$tmp"
    mkdir -p "$1" "$tmp"
    echo "${0##*/}: creating a new data folder in $1"
    if ! mariadb-install-db --no-defaults --user="$(id -un)" --datadir="$1" --tmpdir="$tmp" \
        --auth-root-authentication-method=normal --skip-test-db --skip-name-resolve \
        >"$2" 2>&1; then
        echo "${0##*/}: mariadb-install-db failed; see $2" >&2
        tail -n 20 "$2" >&2
        exit 1
    fi
    touch "$1/../.fresh"
}

# The schema (safe to run again) and the root accounts trimmed to loopback; the demo account
# too when the data folder is new. The client command follows the arguments.
load_schema() { # statedir client...
    local statedir=$1
    shift
    "$@" <"$schema_sql"
    # Only loopback may come in as root without a password; the installer also adds
    # root@<host name>, which these servers never need.
    "$@" -e "DELETE FROM mysql.global_priv WHERE User = 'root'
        AND Host NOT IN ('localhost', '127.0.0.1', '::1');
        DELETE FROM mysql.proxies_priv WHERE Host NOT IN ('localhost', '127.0.0.1', '::1');
        FLUSH PRIVILEGES;"
    if [[ -f $statedir/.fresh ]]; then
        load_demo "$@"
        rm -f "$statedir/.fresh"
    fi
}

load_demo() { # client...
    "$@" Brantquill -e "TRUNCATE TABLE xrhstes;
        INSERT INTO xrhstes (ena, dyo, tria) VALUES ('demo', 'demo', 3600);"
}

# SIGTERM, then SIGKILL after 30 s; fine when the server is not running.
stop_mariadbd() { # pidfile label
    local pid i
    if ! pid=$(live_mariadbd "$1"); then
        rm -f "$1"
        return 0
    fi
    # A stopped (SIGSTOP) server would never see the SIGTERM.
    kill -CONT "$pid" 2>/dev/null || true
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < 300; i++)); do
        live_mariadbd "$1" >/dev/null || break
        sleep 0.1
    done
    if live_mariadbd "$1" >/dev/null; then
        echo "${0##*/}: $2 (mariadbd $pid) did not end within 30 s; killing it" >&2
        kill -KILL "$pid" 2>/dev/null || true
        for ((i = 0; i < 50; i++)); do
            live_mariadbd "$1" >/dev/null || break
            sleep 0.1
        done
    fi
    rm -f "$1"
}

# Two callers starting or stopping at once (two test runs) must not race on one folder.
serialise() { # statedir
    mkdir -p "$1"
    exec 9>"$1/.lock"
    flock 9
}

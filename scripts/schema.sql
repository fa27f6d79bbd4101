-- The account database as the lock client uses it. Safe to run again: nothing existing is
-- dropped or changed.
CREATE DATABASE IF NOT EXISTS Brantquill CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
USE Brantquill;

-- ena: user name; dyo: password (plain text, as the clients compare it); tria: seconds left.
-- dyo compares byte for byte: utf8mb4_bin would still ignore trailing blanks (PAD SPACE),
-- so the no-pad binary collation is used, and another letter case or a trailing blank
-- never matches.
CREATE TABLE IF NOT EXISTS xrhstes (
    aa INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    ena VARCHAR(100) CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci NOT NULL,
    dyo VARCHAR(100) CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin NOT NULL,
    tria INT NOT NULL DEFAULT 0,
    KEY ena_dyo (ena, dyo)
) ENGINE = InnoDB;

-- The operator's floor: optional. A client whose database lacks these two tables (or whose
-- user may not reach them) charges exactly as without them and says once that the floor is
-- not reported.

-- One row per workstation, written by the workstation itself: at start, at every change of
-- state, and every 60 seconds. end_requested and message are the operator's pending request,
-- read by the session's charge with the balance and cleared by the workstation once done.
CREATE TABLE IF NOT EXISTS workstations (
    name VARCHAR(100) CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin NOT NULL PRIMARY KEY,
    display VARCHAR(100) NOT NULL DEFAULT '',
    state ENUM('starting', 'locked', 'in session') NOT NULL DEFAULT 'starting',
    account_id INT NULL,
    account_name VARCHAR(100) NULL,
    session_started DATETIME NULL,
    version VARCHAR(40) NOT NULL DEFAULT '',
    last_seen DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    end_requested TINYINT NOT NULL DEFAULT 0,
    message VARCHAR(500) NULL
) ENGINE = InnoDB;

-- One row per session: opened at the login, closed at its end with the seconds it charged.
CREATE TABLE IF NOT EXISTS sessions (
    id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    workstation VARCHAR(100) CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin NOT NULL,
    account_id INT NOT NULL,
    account_name VARCHAR(100) NOT NULL,
    started DATETIME NOT NULL,
    ended DATETIME NULL,
    seconds_charged INT NOT NULL DEFAULT 0,
    how_ended ENUM('exit', 'time up', 'lost connection', 'signal', 'operator', 'administrator',
                   'shutdown') NULL,
    KEY open_sessions (workstation, ended),
    KEY by_start (started)
) ENGINE = InnoDB;

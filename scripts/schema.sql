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

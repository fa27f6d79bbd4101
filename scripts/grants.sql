-- The two database accounts of a site, with what each may do and nothing more:
--   tollvane_workstation  the lock clients: the login query and the charge on xrhstes, and
--                         their own rows in workstations and sessions
--   tollvane_operator     the front desk (tollvane-console, tollvane-accounts): accounts,
--                         the floor and the history; never reads a password
-- Run as the database's administrator after schema.sql, saying from where each connects:
--   { echo "SET @workstations = '10.1.%', @front_desk = '10.1.0.5';"
--     cat /usr/share/tollvane/grants.sql; } | mariadb
-- Both accounts are created locked, with no password; give each its own and unlock it:
--   ALTER USER 'tollvane_workstation'@'10.1.%' IDENTIFIED BY '...' ACCOUNT UNLOCK;
-- Safe to run again: existing accounts keep their passwords; the grants are given again.
USE Brantquill;
SET @workstations = COALESCE(@workstations, '%');
SET @front_desk = COALESCE(@front_desk, 'localhost');
SET @workstation = CONCAT('''tollvane_workstation''@', QUOTE(@workstations));
SET @operator = CONCAT('''tollvane_operator''@', QUOTE(@front_desk));

EXECUTE IMMEDIATE CONCAT('CREATE USER IF NOT EXISTS ', @workstation, ' ACCOUNT LOCK');
EXECUTE IMMEDIATE CONCAT('GRANT SELECT (aa, ena, dyo, tria), UPDATE (tria) ON Brantquill.xrhstes TO ', @workstation);
EXECUTE IMMEDIATE CONCAT('GRANT SELECT, INSERT, UPDATE ON Brantquill.workstations TO ', @workstation);
EXECUTE IMMEDIATE CONCAT('GRANT SELECT, INSERT, UPDATE ON Brantquill.sessions TO ', @workstation);

EXECUTE IMMEDIATE CONCAT('CREATE USER IF NOT EXISTS ', @operator, ' ACCOUNT LOCK');
-- add, passwd, topup, list, remove: the password column is written, never read
EXECUTE IMMEDIATE CONCAT('GRANT SELECT (aa, ena, tria), INSERT (ena, dyo, tria), UPDATE (dyo, tria), DELETE ON Brantquill.xrhstes TO ', @operator);
-- the floor: reads every row, writes only the pending request (end, message)
EXECUTE IMMEDIATE CONCAT('GRANT SELECT, UPDATE (end_requested, message) ON Brantquill.workstations TO ', @operator);
EXECUTE IMMEDIATE CONCAT('GRANT SELECT ON Brantquill.sessions TO ', @operator);

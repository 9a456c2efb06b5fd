-- "tarvik.db" as schema version 1 left it: three hosts (one still holding a
-- clear-text password from before the key ring, one signed in with a method
-- a later version added) and two trusted host keys.
CREATE TABLE connection_profiles ( id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, host TEXT NOT NULL, port INTEGER NOT NULL DEFAULT 22, username TEXT NOT NULL, auth_method TEXT NOT NULL DEFAULT 'password', password TEXT NOT NULL DEFAULT '', private_key_path TEXT NOT NULL DEFAULT '', keep_alive_seconds INTEGER NOT NULL DEFAULT 0 );
CREATE TABLE host_keys ( host TEXT PRIMARY KEY, fingerprint TEXT NOT NULL );
INSERT INTO connection_profiles (id, name, host, port, username, auth_method, password, private_key_path, keep_alive_seconds) VALUES (1, 'web', 'web.example', 2222, 'ops', 'privateKey', '', '/home/ops/.ssh/id_ed25519', 30);
INSERT INTO connection_profiles (id, name, host, port, username, auth_method, password, private_key_path, keep_alive_seconds) VALUES (2, 'db', 'db.example', 22, 'dba', 'password', 'legacy-pw', '', 0);
INSERT INTO connection_profiles (id, name, host, port, username, auth_method, password, private_key_path, keep_alive_seconds) VALUES (3, 'vault', 'vault.example', 22, 'sec', 'kerberos', '', '', 0);
INSERT INTO host_keys (host, fingerprint) VALUES ('web.example:2222', 'ssh-ed25519 MD5:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:00');
INSERT INTO host_keys (host, fingerprint) VALUES ('db.example:22', 'ssh-rsa MD5:00:ff:ee:dd:cc:bb:aa:99:88:77:66:55:44:33:22:11');
PRAGMA user_version = 1;

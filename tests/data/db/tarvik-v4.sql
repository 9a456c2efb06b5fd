-- "tarvik.db" as schema version 4 left it: one host with port forwards and
-- one trusted host key.
CREATE TABLE connection_profiles ( id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, host TEXT NOT NULL, port INTEGER NOT NULL DEFAULT 22, username TEXT NOT NULL, auth_method TEXT NOT NULL DEFAULT 'password', password TEXT NOT NULL DEFAULT '', private_key_path TEXT NOT NULL DEFAULT '', keep_alive_seconds INTEGER NOT NULL DEFAULT 0 , forward_agent INTEGER NOT NULL DEFAULT 0, ssh_config_alias TEXT NOT NULL DEFAULT '', identity_agent TEXT NOT NULL DEFAULT '', jump_hosts TEXT NOT NULL DEFAULT '', port_forwards TEXT NOT NULL DEFAULT '');
CREATE TABLE host_keys ( host TEXT PRIMARY KEY, fingerprint TEXT NOT NULL );
INSERT INTO connection_profiles (id, name, host, port, username, auth_method, password, private_key_path, keep_alive_seconds, forward_agent, ssh_config_alias, identity_agent, jump_hosts, port_forwards) VALUES (1, 'db', '10.0.0.9', 22, 'app', 'agent', '', '', 0, 0, '', '', '', 'L 5433:localhost:5432');
INSERT INTO host_keys (host, fingerprint) VALUES ('10.0.0.9:22', 'ssh-ed25519 MD5:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:00');
PRAGMA user_version = 4;

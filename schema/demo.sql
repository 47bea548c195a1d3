-- Demo data for local runs (scripts/run.sh loads it after the schema files).

-- The demo user: scripts/run.sh prints how to mint its app token with
-- mall_token (salt "demo-app-salt"; web tokens carry "demo-web-salt").
INSERT INTO `zorvan`.`zv_user_index` (`uid`, `salt`, `salt_web`, `deleted`, `dateline`)
VALUES (10001, 'demo-app-salt', 'demo-web-salt', 0, 1700000000);

-- Demo data for local runs (scripts/run.sh loads it after the schema files).

-- The demo user: scripts/run.sh prints how to mint its app token with
-- mall_token (salt "demo-app-salt"; web tokens carry "demo-web-salt").
INSERT INTO `zorvan`.`zv_user_index` (`uid`, `salt`, `salt_web`, `deleted`, `dateline`)
VALUES (10001, 'demo-app-salt', 'demo-web-salt', 0, 1700000000);

-- The demo user's profile, language setting and big area ("en"), and its
-- nobility rank (Viscount) in the wallet database.
INSERT INTO `zorvan`.`zv_user_profile` (`uid`, `name`, `icon`, `sex`, `birthday`, `sign`)
VALUES (10001, 'Demo', 'avatar/demo.png', 1, 19950615, 'hello');
INSERT INTO `zorvan`.`zv_user_settings` (`uid`, `language`) VALUES (10001, 'en');
INSERT INTO `zorvan`.`zv_user_bigarea` (`uid`, `bigarea_id`) VALUES (10001, 1);
INSERT INTO `quava`.`user_nobility` (`uid`, `bigarea_id`, `level`) VALUES (10001, 1, 3);

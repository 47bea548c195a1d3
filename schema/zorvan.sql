-- Tables of the main database (zorvan). Loaded into database `zorvan` at every
-- start of the local servers (scripts/servers.sh). A column with a DEFAULT (or
-- AUTO_INCREMENT) is a "with default" column of its table model; the others
-- must be sent on insert.

CREATE TABLE `zv_commodity_tag` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `name` VARCHAR(64) NOT NULL,
  `icon` VARCHAR(255) NOT NULL,
  `remark` VARCHAR(255) NOT NULL,
  `created_at` BIGINT NOT NULL,
  `updated_at` BIGINT NOT NULL,
  `app_id` TINYINT UNSIGNED NOT NULL DEFAULT 1,
  `icon_zh_tw` VARCHAR(255) NULL,
  `icon_en` VARCHAR(255) NULL,
  `icon_id` VARCHAR(255) NULL,
  `icon_th` VARCHAR(255) NULL,
  `icon_pt` VARCHAR(255) NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_commodity` (
  `cid` BIGINT NOT NULL AUTO_INCREMENT,
  `name` VARCHAR(128) NOT NULL,
  `group_id` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `name_zh_tw` VARCHAR(128) NOT NULL,
  `name_en` VARCHAR(128) NOT NULL,
  `name_ar` VARCHAR(128) NOT NULL,
  `name_ms` VARCHAR(128) NOT NULL,
  `name_th` VARCHAR(128) NOT NULL,
  `name_id` VARCHAR(128) NOT NULL,
  `name_vi` VARCHAR(128) NOT NULL,
  `name_ko` VARCHAR(128) NOT NULL,
  `name_jp` VARCHAR(128) NOT NULL,
  `name_pt` VARCHAR(128) NOT NULL,
  `name_es` VARCHAR(128) NOT NULL,
  `type` VARCHAR(32) NULL,
  `sub_type` VARCHAR(32) NOT NULL,
  `description` VARCHAR(512) NOT NULL,
  `price` BIGINT NOT NULL DEFAULT 0,
  `image` VARCHAR(255) NOT NULL,
  `image_bg` VARCHAR(255) NOT NULL,
  `image_zh_tw` VARCHAR(255) NULL,
  `image_en` VARCHAR(255) NULL,
  `image_ar` VARCHAR(255) NULL,
  `period` BIGINT NOT NULL DEFAULT 0,
  `period_hour` BIGINT NOT NULL DEFAULT 0,
  `only_newpay` TINYINT NOT NULL DEFAULT 0,
  `duction_money` BIGINT NOT NULL DEFAULT 0,
  `ext_id` BIGINT NOT NULL DEFAULT 0,
  `ext_name` VARCHAR(128) NOT NULL,
  `jump_page` VARCHAR(255) NOT NULL,
  `coupon_type` VARCHAR(32) NOT NULL DEFAULT '',
  `dateline` BIGINT NOT NULL DEFAULT 0,
  `is_continue` TINYINT NOT NULL DEFAULT 0,
  `can_opened_by_box` TINYINT NOT NULL DEFAULT 0,
  `saling_on_shop` TINYINT NOT NULL DEFAULT 0,
  `can_give` TINYINT NOT NULL DEFAULT 0,
  `title` TINYINT NOT NULL DEFAULT 0,
  `ext_id_more` BIGINT NOT NULL DEFAULT 0,
  `extra` TEXT NULL,
  `startline` BIGINT NOT NULL DEFAULT 0,
  `endline` BIGINT NOT NULL DEFAULT 0,
  `tag_ids` VARCHAR(255) NOT NULL,
  `money_type` VARCHAR(16) NOT NULL DEFAULT 'gold',
  `excludes` VARCHAR(255) NULL,
  `name_tr` VARCHAR(128) NOT NULL,
  `special_type` BIGINT NULL DEFAULT 0,
  `app_id` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  `name_ja` VARCHAR(128) NOT NULL,
  `commodity_level` VARCHAR(1) NOT NULL DEFAULT 'C',
  `usage_period` BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`cid`),
  KEY `idx_group_id` (`group_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_commodity_bundle` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `cid` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `bigarea` VARCHAR(8) NOT NULL,
  `price` BIGINT NOT NULL DEFAULT 0,
  `begin_time` BIGINT UNSIGNED NOT NULL,
  `end_time` BIGINT UNSIGNED NOT NULL,
  `create_time` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `update_time` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_cid` (`cid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_commodity_bundle_config` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `bundle_id` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `cid` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `num` BIGINT UNSIGNED NOT NULL,
  `weight` SMALLINT NOT NULL,
  `create_time` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `update_time` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_bundle_id` (`bundle_id`),
  KEY `idx_cid` (`cid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_commodity_chip` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `cid` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `group_id` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `category` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  `level` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  `is_permanent` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  `create_time` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `update_time` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_cid` (`cid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_commodity_combination` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `cid` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `chip_category` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  `chip_level` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  `num` BIGINT UNSIGNED NOT NULL DEFAULT 1,
  `begin_time` BIGINT UNSIGNED NOT NULL,
  `end_time` BIGINT UNSIGNED NOT NULL,
  `create_time` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `bigarea` VARCHAR(255) NOT NULL,
  `update_time` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_cid` (`cid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- User record tables. Every default differs from zero where the column allows,
-- so that a test can tell a value the database filled from one it was sent.

CREATE TABLE `zv_chatroom_headpic` (
  `id` BIGINT NOT NULL AUTO_INCREMENT,
  `uid` BIGINT NULL DEFAULT 11,
  `icon` VARCHAR(255) NULL,
  `d_icon` VARCHAR(255) NULL,
  `times` BIGINT NULL DEFAULT 12,
  `timee` BIGINT NULL DEFAULT 13,
  `deleted` TINYINT NULL DEFAULT 2,
  `dateline` BIGINT NULL DEFAULT 14,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_user_accompany_record` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `suid` BIGINT UNSIGNED NOT NULL,
  `tuid` BIGINT UNSIGNED NOT NULL,
  `stay_secs` BIGINT UNSIGNED NOT NULL DEFAULT 21,
  `stay_secs_normal` BIGINT UNSIGNED NOT NULL DEFAULT 22,
  `room_sign_count` BIGINT UNSIGNED NOT NULL DEFAULT 23,
  `resp_message_count` BIGINT UNSIGNED NOT NULL DEFAULT 24,
  `gift_value` BIGINT UNSIGNED NOT NULL DEFAULT 25,
  `gift_value_count` BIGINT UNSIGNED NOT NULL DEFAULT 26,
  `room_like_count` BIGINT UNSIGNED NOT NULL DEFAULT 27,
  `degree` BIGINT UNSIGNED NOT NULL DEFAULT 28,
  `state` TINYINT UNSIGNED NULL DEFAULT 3,
  `dateline` BIGINT UNSIGNED NOT NULL DEFAULT 29,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_user_country` (
  `uid` BIGINT NOT NULL,
  `country` VARCHAR(64) NULL,
  `latest_country` VARCHAR(64) NULL,
  `latest_country_code` VARCHAR(16) NULL,
  `dateline` BIGINT NULL,
  PRIMARY KEY (`uid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_user_daily_attendance` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `uid` BIGINT UNSIGNED NOT NULL DEFAULT 31,
  `sign_date` BIGINT UNSIGNED NOT NULL DEFAULT 32,
  `type` TINYINT UNSIGNED NOT NULL DEFAULT 4,
  `dateline` BIGINT UNSIGNED NOT NULL DEFAULT 33,
  `did` VARCHAR(128) NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_user_daily_attendance_general` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `uid` BIGINT UNSIGNED NOT NULL DEFAULT 41,
  `continue_days` BIGINT UNSIGNED NOT NULL DEFAULT 42,
  `last_sign_date` BIGINT UNSIGNED NOT NULL DEFAULT 43,
  `dateline` BIGINT UNSIGNED NOT NULL DEFAULT 44,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_user_exposure` (
  `uid` BIGINT NOT NULL AUTO_INCREMENT,
  `exposure_new` BIGINT NOT NULL DEFAULT 51,
  `pay_new` BIGINT NOT NULL DEFAULT 52,
  `follow_new` BIGINT NOT NULL DEFAULT 53,
  `exposure_old` BIGINT NOT NULL DEFAULT 54,
  `pay_old` BIGINT NOT NULL DEFAULT 55,
  `dateline` BIGINT NOT NULL DEFAULT 56,
  `income_yesterday` BIGINT NOT NULL DEFAULT 57,
  `income_lastweek` BIGINT NOT NULL DEFAULT 58,
  `income_total` BIGINT NOT NULL DEFAULT 59,
  `chatroom_busy` TINYINT NOT NULL DEFAULT 5,
  `follows` VARCHAR(1024) NULL,
  `interests` VARCHAR(1024) NULL,
  `friends_num` BIGINT NOT NULL DEFAULT 60,
  `is_peipei` TINYINT NOT NULL DEFAULT 6,
  `follow_old` BIGINT NULL DEFAULT 61,
  `clicked_uids` VARCHAR(1024) NULL,
  `ep_new_org` BIGINT NULL DEFAULT 62,
  `ep_old_org` BIGINT NULL DEFAULT 63,
  `clicked_new_num` BIGINT NULL DEFAULT 64,
  `clicked_old_num` BIGINT NULL DEFAULT 65,
  PRIMARY KEY (`uid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_user_forbidden` (
  `mac` VARCHAR(64) NOT NULL,
  `uid` BIGINT UNSIGNED NOT NULL DEFAULT 71,
  `dateline` BIGINT UNSIGNED NOT NULL DEFAULT 72,
  `did` VARCHAR(128) NOT NULL,
  PRIMARY KEY (`mac`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_user_forbidden_duration` (
  `uid` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `dateline` BIGINT UNSIGNED NOT NULL DEFAULT 81,
  PRIMARY KEY (`uid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_user_friend` (
  `id` BIGINT NOT NULL AUTO_INCREMENT,
  `uid` BIGINT NOT NULL,
  `to` BIGINT NOT NULL,
  `is_friend` TINYINT NULL DEFAULT 7,
  `dateline` BIGINT NULL DEFAULT 91,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_user_index_zimra` (
  `uid` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `salt` VARCHAR(64) NULL,
  `salt_web` VARCHAR(64) NULL,
  `deleted` TINYINT UNSIGNED NOT NULL DEFAULT 8,
  `dateline` BIGINT UNSIGNED NOT NULL DEFAULT 101,
  PRIMARY KEY (`uid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_user_login_info` (
  `id` BIGINT NOT NULL AUTO_INCREMENT,
  `uid` BIGINT NOT NULL DEFAULT 111,
  `sim` TINYINT NULL DEFAULT 9,
  `operator` VARCHAR(64) NULL,
  `language` VARCHAR(16) NULL,
  `timezone` VARCHAR(64) NULL,
  `ip` BIGINT UNSIGNED NOT NULL DEFAULT 112,
  `afinfo` VARCHAR(1024) NULL,
  `did` VARCHAR(128) NULL,
  `dateline` BIGINT NOT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_user_money` (
  `uid` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `money` BIGINT NOT NULL DEFAULT 121,
  `money_lock` BIGINT NOT NULL DEFAULT 122,
  `money_cash` BIGINT NOT NULL DEFAULT 123,
  `money_debts` BIGINT NOT NULL DEFAULT 124,
  `money_order` BIGINT NOT NULL DEFAULT 125,
  `money_cash_b` BIGINT NOT NULL DEFAULT 126,
  `money_order_b` BIGINT NOT NULL DEFAULT 127,
  `money_b` BIGINT NOT NULL DEFAULT 128,
  `gold_coin` BIGINT NOT NULL DEFAULT 129,
  PRIMARY KEY (`uid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_user_profile_extend` (
  `uid` BIGINT UNSIGNED NOT NULL,
  `tags` VARCHAR(1024) NOT NULL,
  `friend_tags` VARCHAR(1024) NOT NULL,
  `dateline` BIGINT UNSIGNED NOT NULL DEFAULT 131,
  `topic_tags` VARCHAR(1024) NOT NULL,
  `ispayagent` TINYINT UNSIGNED NOT NULL DEFAULT 10,
  `default_like_follow_action` TINYINT NOT NULL DEFAULT 11,
  `intention` VARCHAR(255) NOT NULL,
  `detected_sex` TINYINT UNSIGNED NOT NULL DEFAULT 12,
  `is_human` TINYINT UNSIGNED NOT NULL DEFAULT 13,
  `personal_tag` VARCHAR(255) NULL,
  `interest_tag` VARCHAR(255) NULL,
  PRIMARY KEY (`uid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_user_red_point` (
  `uid` BIGINT UNSIGNED NOT NULL,
  `order` BIGINT NOT NULL DEFAULT 141,
  `god` BIGINT NOT NULL DEFAULT 142,
  PRIMARY KEY (`uid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_user_salt_login` (
  `uid` BIGINT NOT NULL,
  `sid` BIGINT NOT NULL,
  `device` VARCHAR(255) NULL,
  `dateline` BIGINT NOT NULL DEFAULT 151,
  PRIMARY KEY (`uid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_commodity_discount` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `cid` BIGINT NOT NULL,
  `active_id` BIGINT NOT NULL,
  `app_id` SMALLINT NOT NULL DEFAULT 11,
  `weight` SMALLINT NOT NULL,
  `discount_price` BIGINT NOT NULL DEFAULT 0,
  `created_at` BIGINT NOT NULL,
  `updated_at` BIGINT NOT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_cid` (`cid`),
  KEY `idx_active_id` (`active_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- The key is the commodity's cid, set by the writer (no AUTO_INCREMENT).
CREATE TABLE `zv_commodity_property` (
  `cid` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `duction_rate` SMALLINT NOT NULL DEFAULT 0,
  `duction_limit_min` SMALLINT NOT NULL DEFAULT 0,
  `duction_limit_max` SMALLINT NOT NULL DEFAULT 0,
  `grant_way` VARCHAR(32) NULL,
  `grant_limit` VARCHAR(255) NOT NULL,
  `grant_limit_range` VARCHAR(255) NOT NULL,
  `weight` SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  `show_on_panel` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  `dateline` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `updateline` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (`cid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_commodity_limit_activity` (
  `id` BIGINT NOT NULL AUTO_INCREMENT,
  `activity_name` VARCHAR(128) NOT NULL,
  `cid` BIGINT NOT NULL,
  `cycle_type` TINYINT NOT NULL,
  `sales_num` BIGINT NOT NULL DEFAULT 0,
  `cycle_per_type` TINYINT NOT NULL,
  `sales_per_num` BIGINT NOT NULL DEFAULT 0,
  `bigarea_id` VARCHAR(8) NOT NULL,
  `weight` SMALLINT NOT NULL DEFAULT 0,
  `is_disabled` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  `activity_start_time` BIGINT NOT NULL,
  `activity_end_time` BIGINT NOT NULL DEFAULT 0,
  `create_time` BIGINT NOT NULL,
  `update_time` BIGINT NOT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_bigarea_cid` (`bigarea_id`, `cid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- `weight` is text: the shelves are ordered by its text (and NULL last).
CREATE TABLE `zv_commodity_recommend` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `cid` BIGINT NOT NULL DEFAULT 0,
  `type` VARCHAR(16) NOT NULL,
  `weight` VARCHAR(16) NULL,
  `dateline` BIGINT NOT NULL DEFAULT 0,
  `updateline` BIGINT NOT NULL DEFAULT 0,
  `app_id` TINYINT UNSIGNED NOT NULL DEFAULT 11,
  PRIMARY KEY (`id`),
  KEY `idx_app_id` (`app_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_commodity_purchase_order` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `uid` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `cid` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `price` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `num` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `discount` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `period` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `pay_time` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `invite_num` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `join_num` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_cid` (`cid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_commodity_purchase_order_content` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `order_id` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `uid` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `cid` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `num` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `price` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `discount` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `valid` TINYINT UNSIGNED NOT NULL DEFAULT 1,
  `pay_time` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_order_uid` (`order_id`, `uid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_gift` (
  `id` BIGINT NOT NULL AUTO_INCREMENT,
  `name` VARCHAR(128) NULL,
  `name_zh_tw` VARCHAR(128) NULL,
  `name_en` VARCHAR(128) NULL,
  `name_ar` VARCHAR(128) NULL,
  `name_ms` VARCHAR(128) NULL,
  `name_th` VARCHAR(128) NULL,
  `name_id` VARCHAR(128) NULL,
  `name_vi` VARCHAR(128) NULL,
  `name_ko` VARCHAR(128) NULL,
  `price` DECIMAL(20,2) NOT NULL DEFAULT 0,
  `name_jp` VARCHAR(128) NULL,
  `display` VARCHAR(32) NOT NULL DEFAULT '',
  `sub_display` VARCHAR(32) NOT NULL DEFAULT '',
  `type` VARCHAR(32) NOT NULL DEFAULT '',
  `gift_type` VARCHAR(32) NOT NULL DEFAULT '',
  `income_type` VARCHAR(32) NOT NULL DEFAULT '',
  `with_end` TINYINT NOT NULL DEFAULT 0,
  `size` BIGINT NULL DEFAULT 0,
  `size_big` BIGINT NULL DEFAULT 0,
  `ordering` BIGINT NULL DEFAULT 0,
  `deleted` TINYINT NOT NULL DEFAULT 0,
  `title` TINYINT NOT NULL DEFAULT 0,
  `naming` VARCHAR(128) NULL,
  `xratio` VARCHAR(32) NULL,
  `xtype` VARCHAR(32) NULL DEFAULT '',
  `excludes` VARCHAR(255) NOT NULL,
  `tag_url` VARCHAR(255) NULL,
  `tag_ids` VARCHAR(255) NOT NULL,
  `description` VARCHAR(512) NOT NULL,
  `jump_page` VARCHAR(255) NOT NULL,
  `version` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  `vap_type` VARCHAR(32) NULL DEFAULT '',
  `vap_size` BIGINT NULL DEFAULT 0,
  `vap_header` TINYINT NULL DEFAULT 0,
  `vap_header_start` BIGINT NULL DEFAULT 0,
  `vap_header_end` BIGINT NULL DEFAULT 0,
  `is_combo` TINYINT UNSIGNED NULL DEFAULT 0,
  `is_skin` TINYINT NOT NULL DEFAULT 0,
  `gid_basic` BIGINT NULL,
  `num_to_unlock` SMALLINT NULL,
  `name_tr` VARCHAR(128) NULL,
  `app_id` TINYINT UNSIGNED NOT NULL DEFAULT 11,
  `is_app_public` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  `category` VARCHAR(32) NULL,
  `name_ja` VARCHAR(128) NULL,
  `name_pt` VARCHAR(128) NULL,
  `name_es` VARCHAR(128) NULL,
  `price_ratio` TINYINT NOT NULL DEFAULT 0,
  `description_tw` VARCHAR(512) NOT NULL,
  `description_en` VARCHAR(512) NOT NULL,
  `description_th` VARCHAR(512) NOT NULL,
  `description_id` VARCHAR(512) NOT NULL,
  `description_pt` VARCHAR(512) NOT NULL,
  `description_es` VARCHAR(512) NOT NULL,
  `desc_icon` VARCHAR(255) NOT NULL,
  `desc_redirect` VARCHAR(255) NOT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_user_commodity` (
  `id` BIGINT NOT NULL AUTO_INCREMENT,
  `uid` BIGINT NOT NULL DEFAULT 0,
  `cid` BIGINT NOT NULL DEFAULT 0,
  `state` TINYINT NOT NULL DEFAULT 1,
  `num` BIGINT NOT NULL DEFAULT 0,
  `period_end` BIGINT NOT NULL DEFAULT 0,
  `used` TINYINT NOT NULL DEFAULT 0,
  `in_use` TINYINT NOT NULL DEFAULT 0,
  `dateline` BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_uid` (`uid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_user_commodity_record` (
  `id` BIGINT NOT NULL AUTO_INCREMENT,
  `uid` BIGINT NOT NULL DEFAULT 0,
  `cid` BIGINT NOT NULL DEFAULT 0,
  `op` VARCHAR(32) NOT NULL,
  `num` BIGINT NOT NULL DEFAULT 0,
  `to` BIGINT NOT NULL DEFAULT 0,
  `subject` VARCHAR(255) NOT NULL,
  `reason` VARCHAR(255) NOT NULL,
  `dateline` BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_uid` (`uid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_user_commodity_spu` (
  `id` BIGINT NOT NULL AUTO_INCREMENT,
  `uid` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `group_id` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `period_end` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `in_use` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  `dateline` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `updateline` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `num` BIGINT NOT NULL DEFAULT 0,
  `is_decorate` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_uid` (`uid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- User profile, settings and big area, read by the profile cache and the
-- language and big-area lookups.
CREATE TABLE `zv_user_bigarea` (
  `uid` BIGINT NOT NULL AUTO_INCREMENT,
  `bigarea_id` TINYINT UNSIGNED NOT NULL DEFAULT 1,
  `allow_change` TINYINT UNSIGNED NOT NULL DEFAULT 1,
  PRIMARY KEY (`uid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_user_profile` (
  `uid` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `app_id` TINYINT NOT NULL DEFAULT 0,
  `name` VARCHAR(255) NULL,
  `icon` VARCHAR(255) NULL,
  `sex` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  `video` VARCHAR(255) NULL,
  `cover` VARCHAR(255) NULL,
  `birthday` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `job` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `role` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  `god_category` VARCHAR(255) NULL,
  `god_num` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `god_month_num` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `god_week_num` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `god_day_num` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `god_now_num` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `god_dateline` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `online_status` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  `online_dateline` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `version` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `city` VARCHAR(255) NULL,
  `city_code` SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  `position` VARCHAR(255) NULL,
  `longitude` DECIMAL(10,6) NULL DEFAULT 0,
  `latitude` DECIMAL(10,6) NULL DEFAULT 0,
  `dateline` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `deleted` TINYINT NOT NULL DEFAULT 0,
  `star` TINYINT NULL DEFAULT 0,
  `tmp_icon` VARCHAR(255) NULL,
  `update_time` BIGINT NULL DEFAULT 0,
  `block_un_auther_message` TINYINT UNSIGNED NULL DEFAULT 0,
  `sign` VARCHAR(1024) NULL,
  `pay_num` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `pay_money` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `pay_room_money` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `pay_order_num` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `pay_receive_today` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `god_default_id` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `god_default_cid` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `god_discount` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  `god_discount_id` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `god_discount_cid` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `service_score` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  `service_busy` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `service_pause` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  `notice_order` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  `title` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  `notice_power` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  `notice_game` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  `credit_god` BIGINT NULL DEFAULT 0,
  `credit_user` BIGINT NULL DEFAULT 0,
  `credit_god_now` BIGINT NULL DEFAULT 0,
  `credit_god_week` BIGINT NULL DEFAULT 0,
  `credit_god_day` BIGINT NULL DEFAULT 0,
  `tag` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  `friend_state` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  `has_video` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (`uid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE `zv_user_settings` (
  `uid` BIGINT NOT NULL AUTO_INCREMENT,
  `stranger_msg` TINYINT NOT NULL DEFAULT 0,
  `dateline` BIGINT NOT NULL DEFAULT 0,
  `close_box_receive` TINYINT NOT NULL DEFAULT 0,
  `close_box_open_gift` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  `close_join_room_group` TINYINT NOT NULL DEFAULT 0,
  `close_create_room_group` TINYINT NOT NULL DEFAULT 0,
  `language` VARCHAR(32) NULL,
  `agreement_version` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `operate_by_admin` TINYINT UNSIGNED NULL DEFAULT 0,
  `area_code` VARCHAR(32) NULL,
  `close_user_join_room` TINYINT NOT NULL DEFAULT 0,
  `close_fans_attention` TINYINT NOT NULL DEFAULT 0,
  `nearby_invisible` TINYINT NOT NULL DEFAULT 0,
  `push_status` TINYINT NOT NULL DEFAULT 0,
  `mentor_apply_attention` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  `did` VARCHAR(255) NULL,
  `distance_privacy` TINYINT NULL DEFAULT 0,
  `addr_book_invisible` TINYINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`uid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Accounts as request authentication reads them: the salt every app token
-- (`salt`) and web token (`salt_web`) of the user must carry; `deleted` 4
-- marks a deleted account.
CREATE TABLE `zv_user_index` (
  `uid` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `salt` VARCHAR(64) NULL,
  `salt_web` VARCHAR(64) NULL,
  `deleted` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  `dateline` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (`uid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Salts issued for device tokens; no salt twice.
CREATE TABLE `zv_user_safe_salt` (
  `id` BIGINT NOT NULL AUTO_INCREMENT,
  `salt` VARCHAR(64) NOT NULL,
  `device` VARCHAR(255) NULL,
  `mac` VARCHAR(255) NULL,
  `dateline` BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uniq_salt` (`salt`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

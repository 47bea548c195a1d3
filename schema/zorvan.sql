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

-- Tables of the configuration database (config). Loaded into database
-- `config` at every start of the local servers (scripts/servers.sh). A column
-- with a DEFAULT (or AUTO_INCREMENT) is a "with default" column of its table
-- model; the others must be sent on insert.

-- One discount activity of one big area (`big_area` holds one code).
CREATE TABLE `rqf_activity_discount` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `name` VARCHAR(128) NOT NULL,
  `big_area` VARCHAR(8) NOT NULL,
  `status` TINYINT NOT NULL DEFAULT 2,
  `begin_time` BIGINT NOT NULL,
  `end_time` BIGINT NOT NULL,
  `create_time` BIGINT NOT NULL,
  `update_time` BIGINT NOT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_big_area` (`big_area`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- One group-purchase offer per commodity; `big_area` lists codes joined by ",".
CREATE TABLE `rqf_group_purchase_commodity` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `cid` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `big_area` VARCHAR(255) NOT NULL,
  `deleted` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  `begin_time` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `end_time` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `extra` VARCHAR(1024) NOT NULL,
  `create_time` BIGINT NOT NULL DEFAULT 0,
  `update_time` BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_cid` (`cid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Tables of the wallet database (quava). Loaded into database `quava` at every
-- start of the local servers (scripts/servers.sh). A column with a DEFAULT (or
-- AUTO_INCREMENT) is a "with default" column of its table model; the others
-- must be sent on insert. Amounts are exact DECIMALs, never FLOAT or DOUBLE;
-- times are integers that the writer sets.

-- One typed account (`type`) of one user with its balance.
CREATE TABLE `wallet_account` (
  `id` BIGINT NOT NULL AUTO_INCREMENT,
  `uid` BIGINT NOT NULL,
  `type` VARCHAR(32) NOT NULL,
  `balance` DECIMAL(40,10) NOT NULL,
  `expiring_at` BIGINT NOT NULL,
  `dateline` BIGINT NOT NULL,
  `updated_at` BIGINT NOT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_uid_type` (`uid`, `type`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- What remains of one value entry of an account until it expires.
CREATE TABLE `wallet_value` (
  `id` BIGINT NOT NULL AUTO_INCREMENT,
  `account_id` BIGINT NOT NULL,
  `balance_remained` DECIMAL(40,10) NOT NULL,
  `expiring_at` BIGINT NOT NULL,
  `updated_at` BIGINT NOT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_account_id` (`account_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- One balance change. `trx_unique_key`, when present, makes the change
-- idempotent: a second write with the same key meets the first.
CREATE TABLE `wallet_history` (
  `id` BIGINT NOT NULL AUTO_INCREMENT,
  `uid` BIGINT NOT NULL,
  `account_group` VARCHAR(32) NULL,
  `account_type` VARCHAR(32) NOT NULL,
  `op` VARCHAR(32) NOT NULL DEFAULT 'undefined',
  `balance_change` DECIMAL(40,10) NOT NULL,
  `balance` DECIMAL(40,10) NOT NULL,
  `trx_type` VARCHAR(64) NOT NULL,
  `trx_id` BIGINT NOT NULL,
  `trx_unique_key` VARCHAR(191) NULL,
  `subject` VARCHAR(255) NOT NULL,
  `detail` TEXT NOT NULL,
  `dateline` BIGINT NOT NULL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_trx_unique_key` (`trx_unique_key`),
  KEY `idx_uid_dateline` (`uid`, `dateline`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Each user's nobility rank (level 1 to 9).
CREATE TABLE `user_nobility` (
  `uid` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `bigarea_id` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `dateline` BIGINT NOT NULL DEFAULT 0,
  `level` TINYINT NOT NULL DEFAULT 0,
  `points` DECIMAL(20,2) NOT NULL DEFAULT 0,
  `reset_time` BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`uid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

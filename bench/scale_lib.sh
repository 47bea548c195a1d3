# Grows the demo shop (schema/demo.sql and schema/demo.redis, as the private
# servers load it with MALL_LOAD_DEMO=1) to N times its catalogue. Source it.
#
#   scale_grow SQL_SOCKET REDIS_PORT FROM TO
#
# adds the copies FROM .. TO-1 of every catalogue row of the demo (copy 0 is
# the demo itself; FROM 1 TO 100 gives the 100x shop): commodities and their
# properties, gift rows, tags, discount activities and their items, the new
# and recommended shelves, limited offers, group-purchase offers and their
# orders (the join counts), bundles and their members, chips and chip prices.
# Copy k moves every id, commodity id, group id and referenced id by
# k * SCALE_ID_STEP (100000; the demo's own ids stay below it), keeps every
# other column, so each copy is valid in the demo's windows and area "en" and
# nothing of the demo itself changes. Ids of the demo's users and the lottery
# kind of an egg (its ext_id) are kept. The Redis entries of the copies (the
# limited offers' sales counters) are written, and the cache entries that the
# service fills itself (tags, offer lists, join counts) are dropped, so the
# next call reads the grown catalogue. Growing in steps (1 to 10, then 10 to
# 100) gives the same rows as growing at once.
SCALE_ID_STEP=100000

# The SQL of one copied table: the rows of $1 (db.table) matching $2 (the
# demo's own rows), one per copy, with the assignments $3 applied (`o` in them
# is the copy's id offset).
scale_copy_table_sql() {
  local table="$1" own="$2" set
  set="$(sed -E 's/\bo\b/(scale_k * '"$SCALE_ID_STEP"')/g' <<<"$3")"
  cat <<SQL
DROP TEMPORARY TABLE IF EXISTS mall_scale.t;
CREATE TEMPORARY TABLE mall_scale.t AS
  SELECT c.k AS scale_k, x.* FROM $table x JOIN mall_scale.copies c WHERE $own;
UPDATE mall_scale.t SET $set;
ALTER TABLE mall_scale.t DROP COLUMN scale_k;
INSERT INTO $table SELECT * FROM mall_scale.t;
SQL
}

# The SQL that adds the copies $1 .. $2-1 (see the file comment).
scale_grow_sql() {
  local from="$1" to="$2" own="< $SCALE_ID_STEP"
  cat <<SQL
CREATE DATABASE IF NOT EXISTS mall_scale;
DROP FUNCTION IF EXISTS mall_scale.shift_ids;
DELIMITER //
-- A commodity's tag list ("1:2") with every id moved by o.
CREATE FUNCTION mall_scale.shift_ids(ids VARCHAR(255), o BIGINT) RETURNS VARCHAR(255) DETERMINISTIC
BEGIN
  DECLARE shifted VARCHAR(255) DEFAULT NULL;
  DECLARE rest VARCHAR(255) DEFAULT ids;
  IF ids IS NULL OR ids = '' OR ids = '0' THEN RETURN ids; END IF;
  WHILE rest IS NOT NULL DO
    SET shifted = CONCAT_WS(':', shifted, CAST(SUBSTRING_INDEX(rest, ':', 1) AS UNSIGNED) + o);
    SET rest = IF(LOCATE(':', rest) > 0, SUBSTRING(rest, LOCATE(':', rest) + 1), NULL);
  END WHILE;
  RETURN shifted;
END //
DELIMITER ;
SET SESSION max_recursive_iterations = 100000;
DROP TEMPORARY TABLE IF EXISTS mall_scale.copies;
CREATE TEMPORARY TABLE mall_scale.copies (k BIGINT PRIMARY KEY);
INSERT INTO mall_scale.copies
  WITH RECURSIVE s(k) AS (SELECT $from UNION ALL SELECT k + 1 FROM s WHERE k + 1 < $to) SELECT k FROM s;
SQL
  scale_copy_table_sql zorvan.zv_commodity_tag "x.id $own" "id = id + o"
  scale_copy_table_sql zorvan.zv_commodity "x.cid $own" \
    "cid = cid + o, group_id = IF(group_id = 0, 0, group_id + o),
     ext_id = IF(type IN ('decorate', 'mounts') AND ext_id > 0, ext_id + o, ext_id),
     tag_ids = mall_scale.shift_ids(tag_ids, o)"
  scale_copy_table_sql zorvan.zv_commodity_property "x.cid $own" "cid = cid + o"
  scale_copy_table_sql zorvan.zv_gift "x.id $own" "id = id + o"
  scale_copy_table_sql config.rqf_activity_discount "x.id $own" "id = id + o"
  scale_copy_table_sql zorvan.zv_commodity_discount "x.id $own" \
    "id = id + o, cid = cid + o, active_id = active_id + o"
  scale_copy_table_sql zorvan.zv_commodity_recommend "x.id $own" "id = id + o, cid = cid + o"
  scale_copy_table_sql zorvan.zv_commodity_limit_activity "x.id $own" "id = id + o, cid = cid + o"
  scale_copy_table_sql config.rqf_group_purchase_commodity "x.id $own" "id = id + o, cid = cid + o"
  scale_copy_table_sql zorvan.zv_commodity_purchase_order "x.id $own" "id = id + o, cid = cid + o"
  scale_copy_table_sql zorvan.zv_commodity_bundle "x.id $own" "id = id + o, cid = cid + o"
  scale_copy_table_sql zorvan.zv_commodity_bundle_config "x.id $own" \
    "id = id + o, bundle_id = bundle_id + o, cid = cid + o"
  scale_copy_table_sql zorvan.zv_commodity_chip "x.id $own" \
    "id = id + o, cid = cid + o, group_id = IF(group_id = 0, 0, group_id + o)"
  scale_copy_table_sql zorvan.zv_commodity_combination "x.id $own" "id = id + o, cid = cid + o"
}

# Redis commands that reset the cache to the demo's entries grown to $1
# copies: the demo's entries, then each sales counter of a limited offer
# (string_commodity_limit_<area>_<start>_<cid>) once per copy.
scale_cache_commands() {
  local copies="$1" line key cid rest k
  echo FLUSHDB
  cat "$ROOT/schema/demo.redis"
  while read -r line; do
    [[ "$line" =~ ^SET\ (string_commodity_limit_[a-z]+_[0-9]+_)([0-9]+)\ (.*)$ ]] || continue
    key="${BASH_REMATCH[1]}" cid="${BASH_REMATCH[2]}" rest="${BASH_REMATCH[3]}"
    for ((k = 1; k < copies; k++)); do echo "SET $key$((cid + k * SCALE_ID_STEP)) $rest"; done
  done <"$ROOT/schema/demo.redis"
}

# Adds the copies $3 .. $4-1 to the servers at socket $1 (MariaDB, as root)
# and port $2 (Redis), and resets the cache for $4 copies.
scale_grow() {
  local socket="$1" redis_port="$2" from="$3" to="$4"
  if ((to > from)); then
    scale_grow_sql "$from" "$to" |
      mariadb --no-defaults --default-character-set=utf8mb4 -uroot --socket="$socket"
  fi
  scale_cache_commands "$to" | redis-cli -p "$redis_port" >/dev/null
}

# The sizes $@ smallest first: the demo only grows (scale_grow_to).
scale_sizes() { printf '%s\n' "$@" | sort -n | xargs; }

# The size the demo of the private servers has (1 when it was not grown): a
# run whose servers kept their data (MALL_KEEP_DATA=1) may have grown it.
scale_grown_size() {
  mariadb --no-defaults -uroot --socket="$MALL_TEST_MYSQL_SOCKET" -N \
    -e "SELECT COALESCE(MAX(cid), 0) DIV $SCALE_ID_STEP + 1 FROM zorvan.zv_commodity"
}

# Grows the demo of the private servers (load_lib.sh) from the size it has
# (scale_grown_size, asked once) to $1 times its catalogue; nothing when it
# is that large already.
SCALE_GROWN=
scale_grow_to() {
  [ -n "$SCALE_GROWN" ] || SCALE_GROWN="$(scale_grown_size)"
  (($1 > SCALE_GROWN)) || return 0
  echo "growing the demo to ${1}x ..."
  scale_grow "$MALL_TEST_MYSQL_SOCKET" "$REDIS_PORT" "$SCALE_GROWN" "$1"
  SCALE_GROWN="$1"
}

-- Demo data for local runs (scripts/run.sh loads it after the schema files,
-- and schema/demo.redis into the cache). Every window runs from 1700000000
-- to 4102444800 (2100-01-01), so the shop looks the same on any day.
-- schema/demo.redis adds the tabs' new-item times (the bubble tab newer than
-- the caller's last view of it, so it shows a badge) and the mount's sales.
SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_AUTO_VALUE_ON_ZERO');

-- Users. 10001 is the demo caller (area "en", language "en", Viscount);
-- 10002 opened a group-purchase order and invited 10001 (line not yet seen)
-- and 10003 (line already used). Guests (tokens for user id 1000000000) are
-- served as user 0. scripts/run.sh prints how to mint their tokens with
-- mall_token: salt "demo-app-salt" for 10001, "demo-app-salt-<uid>" for the
-- others ("demo-web-salt..." for web tokens).
INSERT INTO `zorvan`.`zv_user_index` (`uid`, `salt`, `salt_web`, `deleted`, `dateline`) VALUES
  (10001, 'demo-app-salt', 'demo-web-salt', 0, 1700000000),
  (10002, 'demo-app-salt-10002', 'demo-web-salt-10002', 0, 1700000000),
  (10003, 'demo-app-salt-10003', 'demo-web-salt-10003', 0, 1700000000);
INSERT INTO `zorvan`.`zv_user_profile` (`uid`, `name`, `icon`, `sex`, `birthday`, `sign`) VALUES
  (10001, 'Demo', 'avatar/demo.png', 1, 19950615, 'hello'),
  (10002, 'Initiator', 'avatar/initiator.png', 2, 19980101, ''),
  (10003, 'Invitee', 'avatar/invitee.png', 1, 20000101, ''),
  (0, 'Guest', '', 0, 0, '');
INSERT INTO `zorvan`.`zv_user_settings` (`uid`, `language`) VALUES
  (10001, 'en'), (10002, 'en'), (10003, 'en'), (0, 'en');
INSERT INTO `zorvan`.`zv_user_bigarea` (`uid`, `bigarea_id`) VALUES
  (10001, 1), (10002, 1), (10003, 1), (0, 1);
INSERT INTO `quava`.`user_nobility` (`uid`, `bigarea_id`, `level`) VALUES (10001, 1, 3);

-- Tags, with an icon per language.
INSERT INTO `zorvan`.`zv_commodity_tag` (`id`, `name`, `icon`, `remark`, `created_at`, `updated_at`,
  `app_id`, `icon_zh_tw`, `icon_en`, `icon_id`, `icon_th`, `icon_pt`) VALUES
  (1, 'hot', 'tags/hot.png', 'best sellers', 1700000000, 1700000000, 11,
   'tags/hot_zh_tw.png', 'tags/hot_en.png', 'tags/hot_id.png', 'tags/hot_th.png', 'tags/hot_pt.png'),
  (2, 'limited', 'tags/limited.png', 'while it lasts', 1700000000, 1700000000, 11,
   'tags/limited_zh_tw.png', 'tags/limited_en.png', 'tags/limited_id.png', 'tags/limited_th.png',
   'tags/limited_pt.png');

-- Commodities of every tab (prices in stored units: shown divided by 5).
--  1001-1003 a header frame in three periods (group 10; 1003 off sale, 1002
--            with NULL excludes, so no tab lists it)
--  1010 bubble, 1020 banner, 1030 decoration, 1040 microphone ring: discounted
--  1050 mount (endless limited offer), 1060 gift (chips, ending limited offer)
--  1070 ring and 1071 gift in group purchase (1070 with an order)
--  1080 bundle of 1081-1083 (1083 off sale), 1090 the chip itself
--  1100 wedding ring, 1101 relationship card (descriptions are catalogue keys)
--  1110 lottery egg
INSERT INTO `zorvan`.`zv_commodity` (`cid`, `name`, `group_id`, `name_zh_tw`, `name_en`, `name_ar`,
  `name_ms`, `name_th`, `name_id`, `name_vi`, `name_ko`, `name_jp`, `name_pt`, `name_es`, `name_tr`,
  `name_ja`, `type`, `sub_type`, `description`, `price`, `image`, `image_bg`, `period`, `ext_id`,
  `ext_name`, `jump_page`, `saling_on_shop`, `can_give`, `extra`, `tag_ids`, `money_type`,
  `excludes`, `app_id`, `commodity_level`) VALUES
  (1001, '金色头像框', 10, '金色頭像框', 'Golden Frame', 'إطار ذهبي', 'Bingkai Emas', 'กรอบทอง',
   'Bingkai Emas', 'Khung Vàng', '황금 프레임', 'ゴールドフレーム', 'Moldura Dourada', 'Marco Dorado',
   'Altın Çerçeve', 'ゴールドフレーム', 'header', '流行', 'A golden avatar frame', 100,
   'demo/header_gold.png', 'demo/header_gold_bg.png', 7, 0, '', '', 1, 0, NULL, '1:2', 'money', '',
   11, 'S'),
  (1002, '金色头像框', 10, '金色頭像框', 'Golden Frame', 'إطار ذهبي', 'Bingkai Emas', 'กรอบทอง',
   'Bingkai Emas', 'Khung Vàng', '황금 프레임', 'ゴールドフレーム', 'Moldura Dourada', 'Marco Dorado',
   'Altın Çerçeve', 'ゴールドフレーム', 'header', '流行', 'A golden avatar frame', 300,
   'demo/header_gold.png', 'demo/header_gold_bg.png', 30, 0, '', '', 1, 0, NULL, '1:2', 'money',
   NULL, 11, 'S'),
  (1003, '金色头像框', 10, '金色頭像框', 'Golden Frame', 'إطار ذهبي', 'Bingkai Emas', 'กรอบทอง',
   'Bingkai Emas', 'Khung Vàng', '황금 프레임', 'ゴールドフレーム', 'Moldura Dourada', 'Marco Dorado',
   'Altın Çerçeve', 'ゴールドフレーム', 'header', '流行', 'A golden avatar frame', 1000,
   'demo/header_gold.png', 'demo/header_gold_bg.png', 0, 0, '', '', 0, 0, NULL, '1:2', 'money', '',
   11, 'S'),
  (1010, '蓝色气泡', 0, '藍色氣泡', 'Blue Bubble', 'فقاعة زرقاء', 'Buih Biru', 'ฟองสีฟ้า',
   'Gelembung Biru', 'Bong Bóng Xanh', '파란 말풍선', '青い吹き出し', 'Bolha Azul', 'Burbuja Azul',
   'Mavi Balon', '青い吹き出し', 'bubble', '流行', 'A blue chat bubble', 65, 'demo/bubble_blue.png', '',
   30, 0, '', '', 1, 0, '{"bubble_front_color":"#00AAFF"}', '1', 'money', '', 11, 'A'),
  (1020, '星光横幅', 0, '星光橫幅', 'Star Banner', 'لافتة النجوم', 'Sepanduk Bintang', 'แบนเนอร์ดาว',
   'Spanduk Bintang', 'Biểu Ngữ Sao', '별 배너', 'スターバナー', 'Faixa Estelar', 'Pancarta Estelar',
   'Yıldız Afişi', 'スターバナー', 'effect', '活动', 'An entrance banner', 500, 'demo/banner_star.png',
   '', 7, 0, '', '', 1, 0, '{"effect_front_color":"#FFD700","panel_image":"demo/banner_star_panel.png"}',
   '', 'money', '', 11, 'B'),
  (1030, '花园名片', 0, '花園名片', 'Garden Card', 'بطاقة الحديقة', 'Kad Taman', 'การ์ดสวน',
   'Kartu Taman', 'Thẻ Vườn', '정원 카드', 'ガーデンカード', 'Cartão Jardim', 'Tarjeta Jardín',
   'Bahçe Kartı', 'ガーデンカード', 'decorate', '流行', 'A profile decoration', 300,
   'demo/decorate_garden.png', 'demo/decorate_garden_bg.png', 15, 501, '', '', 1, 0,
   '{"panel_image":"demo/decorate_garden_panel.png"}', '2', 'gold', '', 11, 'A'),
  (1040, '光环', 0, '光環', 'Halo', 'هالة', 'Lingkaran Cahaya', 'รัศมี', 'Lingkaran Cahaya', 'Hào Quang',
   '후광', 'ハロー', 'Auréola', 'Aureola', 'Hale', 'ハロー', 'ring', '流行', 'A microphone ring', 200,
   'demo/ring_halo.png', '', 7, 0, '', '', 1, 0, NULL, '', 'money', '', 11, 'C'),
  (1050, '飞龙座驾', 0, '飛龍座駕', 'Dragon Ride', 'ركوب التنين', 'Tunggangan Naga', 'มังกร',
   'Tunggangan Naga', 'Rồng Bay', '드래곤 라이드', 'ドラゴンライド', 'Dragão', 'Dragón', 'Ejderha',
   'ドラゴンライド', 'mounts', 'VIP专属', 'An entrance mount', 1500, 'demo/mount_dragon.png',
   'demo/mount_dragon_bg.png', 7, 502, '', '', 1, 0, NULL, '2', 'money', '', 11, 'S'),
  (1060, '玫瑰', 0, '玫瑰', 'Rose', 'وردة', 'Mawar', 'กุหลาบ', 'Mawar', 'Hoa Hồng', '장미', 'バラ', 'Rosa',
   'Rosa', 'Gül', 'バラ', 'gift', '流行', 'A rose', 50, 'demo/gift_rose.png', '', 0, 0, '', '', 1, 1,
   NULL, '', 'gold', '', 11, 'C'),
  (1070, '团购光环', 0, '團購光環', 'Group Halo', 'هالة المجموعة', 'Lingkaran Kumpulan', 'รัศมีกลุ่ม',
   'Lingkaran Grup', 'Hào Quang Nhóm', '그룹 후광', 'グループハロー', 'Auréola em Grupo',
   'Aureola de Grupo', 'Grup Halesi', 'グループハロー', 'ring', '活动', 'A ring to buy together', 1000,
   'demo/ring_group.png', '', 30, 0, '', '', 1, 0, NULL, '', 'money', '', 11, 'A'),
  (1071, '团购礼盒', 0, '團購禮盒', 'Group Box', 'صندوق المجموعة', 'Kotak Kumpulan', 'กล่องกลุ่ม',
   'Kotak Grup', 'Hộp Nhóm', '그룹 상자', 'グループボックス', 'Caixa em Grupo', 'Caja de Grupo',
   'Grup Kutusu', 'グループボックス', 'gift', '流行', 'A gift to buy together', 250, 'demo/gift_box.png',
   '', 0, 0, '', '', 1, 0, NULL, '', 'gold', '', 11, 'C'),
  (1080, '新手套装', 0, '新手套裝', 'Starter Bundle', 'حزمة المبتدئين', 'Pakej Permulaan', 'ชุดเริ่มต้น',
   'Paket Pemula', 'Gói Khởi Đầu', '스타터 번들', 'スターターバンドル', 'Pacote Inicial',
   'Paquete Inicial', 'Başlangıç Paketi', 'スターターバンドル', 'bundle', '流行', 'Three items together',
   2000, 'demo/bundle_starter.png', 'demo/bundle_starter_bg.png', 7, 0, '', '', 1, 1, NULL, '1',
   'gold', '', 11, 'S'),
  (1081, '星辰头像框', 0, '星辰頭像框', 'Star Frame', 'إطار النجوم', 'Bingkai Bintang', 'กรอบดาว',
   'Bingkai Bintang', 'Khung Sao', '별 프레임', 'スターフレーム', 'Moldura Estelar', 'Marco Estelar',
   'Yıldız Çerçeve', 'スターフレーム', 'header', '流行', 'A starry avatar frame', 500,
   'demo/header_star.png', '', 7, 0, '', '', 1, 0, NULL, '', 'money', '', 11, 'B'),
  (1082, '云朵气泡', 0, '雲朵氣泡', 'Cloud Bubble', 'فقاعة السحاب', 'Buih Awan', 'ฟองเมฆ',
   'Gelembung Awan', 'Bong Bóng Mây', '구름 말풍선', '雲の吹き出し', 'Bolha Nuvem', 'Burbuja Nube',
   'Bulut Balon', '雲の吹き出し', 'bubble', '流行', 'A cloudy chat bubble', 400, 'demo/bubble_cloud.png',
   '', 7, 0, '', '', 1, 0, '{}', '', 'money', '', 11, 'C'),
  (1083, '极光横幅', 0, '極光橫幅', 'Aurora Banner', 'لافتة الشفق', 'Sepanduk Aurora', 'แบนเนอร์ออโรร่า',
   'Spanduk Aurora', 'Biểu Ngữ Cực Quang', '오로라 배너', 'オーロラバナー', 'Faixa Aurora',
   'Pancarta Aurora', 'Aurora Afişi', 'オーロラバナー', 'effect', '流行', 'An aurora banner', 600,
   'demo/banner_aurora.png', '', 7, 0, '', '', 0, 0,
   '{"effect_front_color":"#88FFCC","panel_image":"demo/banner_aurora_panel.png"}', '', 'money', '',
   11, 'A'),
  (1090, '碎片', 0, '碎片', 'Shard', 'شظية', 'Serpihan', 'เศษ', 'Pecahan', 'Mảnh', '조각', 'かけら',
   'Fragmento', 'Fragmento', 'Parça', 'かけら', 'chip', '流行', 'A shard', 0, 'demo/chip_shard.png', '',
   0, 0, '', '', 0, 0, NULL, '', 'gold', '', 11, 'C'),
  (1100, '婚戒', 0, '婚戒', 'Wedding Ring', 'خاتم الزفاف', 'Cincin Kahwin', 'แหวนแต่งงาน',
   'Cincin Kawin', 'Nhẫn Cưới', '결혼 반지', '結婚指輪', 'Aliança', 'Anillo de Boda', 'Alyans',
   '結婚指輪', 'marry_ring', 'wedding', 'CP_RING_STORE_DESCRIPTION', 5000, 'demo/ring_wedding.png', '',
   0, 0, '', '', 1, 0, NULL, '', 'gold', '', 11, 'S'),
  (1101, '兄弟关系牌', 0, '兄弟關係牌', 'Buddy Card', 'بطاقة الأصدقاء', 'Kad Sahabat', 'การ์ดเพื่อน',
   'Kartu Sahabat', 'Thẻ Anh Em', '버디 카드', 'バディカード', 'Cartão Parceiro', 'Tarjeta Colega',
   'Kanka Kartı', 'バディカード', 'relationship_card', 'relationship_card',
   'RELATIONSHIP_BUDDY_STORE_DESCRIPTION', 1000, 'demo/card_buddy.png', '', 30, 0, '', '', 1, 0, NULL,
   '', 'gold', '', 11, 'B'),
  (1110, '金蛋', 0, '金蛋', 'Golden Egg', 'البيضة الذهبية', 'Telur Emas', 'ไข่ทอง', 'Telur Emas',
   'Trứng Vàng', '황금알', '金の卵', 'Ovo de Ouro', 'Huevo de Oro', 'Altın Yumurta', '金の卵', 'lottery',
   '活动', 'A lottery egg', 100, 'demo/egg_gold.png', '', 0, 1003, '', '', 1, 0, NULL, '', 'gold', '',
   11, 'C');

-- Properties: weights order the lists; 1050 is granted by an activity.
INSERT INTO `zorvan`.`zv_commodity_property` (`cid`, `grant_way`, `grant_limit`, `grant_limit_range`,
  `weight`, `show_on_panel`) VALUES
  (1001, 'buy', '', '', 90, 1), (1010, NULL, '', '', 80, 1), (1020, 'buy', '', '', 70, 0),
  (1030, 'buy', '', '', 60, 0), (1040, 'buy', '', '', 50, 1), (1050, 'activity', '', '', 40, 0),
  (1060, 'buy', '', '', 30, 1), (1070, 'buy', '', '', 20, 0), (1080, 'buy', '', '', 100, 0);

-- Gift rows of the decoration (501) and the mount (502).
INSERT INTO `zorvan`.`zv_gift` (`id`, `name`, `type`, `with_end`, `size`, `size_big`, `xratio`,
  `xtype`, `excludes`, `tag_ids`, `description`, `jump_page`, `vap_type`, `vap_size`,
  `description_tw`, `description_en`, `description_th`, `description_id`, `description_pt`,
  `description_es`, `desc_icon`, `desc_redirect`) VALUES
  (501, 'Garden Card', 'decorate', 0, 0, 0, NULL, '', '', '', '', '', 'mp4', 2048, '', '', '', '', '',
   '', '', ''),
  (502, 'Dragon Ride', 'mounts', 2, 120, 360, '1.5', 'svga', '', '', '', '', 'mp4', 4096, '', '', '',
   '', '', '', '', '');

-- A discount activity of area "en" (configuration database) over four items.
INSERT INTO `config`.`rqf_activity_discount` (`id`, `name`, `big_area`, `status`, `begin_time`,
  `end_time`, `create_time`, `update_time`) VALUES
  (1, 'Demo discounts', 'en', 1, 1700000000, 4102444800, 1700000000, 1700000000);
INSERT INTO `zorvan`.`zv_commodity_discount` (`cid`, `active_id`, `weight`, `discount_price`,
  `created_at`, `updated_at`) VALUES
  (1010, 1, 4, 40, 1700000000, 1700000000), (1020, 1, 3, 400, 1700000000, 1700000000),
  (1030, 1, 2, 250, 1700000000, 1700000000), (1040, 1, 1, 150, 1700000000, 1700000000);

-- Shelves: four new arrivals and three recommendations (the bundle among them).
INSERT INTO `zorvan`.`zv_commodity_recommend` (`cid`, `type`, `weight`, `app_id`) VALUES
  (1001, 'new', '9', 11), (1010, 'new', '8', 11), (1050, 'new', '7', 11), (1110, 'new', '6', 11),
  (1080, 'rcmd', '5', 11), (1020, 'rcmd', '4', 11), (1040, 'rcmd', '3', 11);

-- Limited offers: the mount without an end (3 of its 100 sold, two a day per
-- user), the rose until 2100 (50 a day).
INSERT INTO `zorvan`.`zv_commodity_limit_activity` (`id`, `activity_name`, `cid`, `cycle_type`,
  `sales_num`, `cycle_per_type`, `sales_per_num`, `bigarea_id`, `weight`, `is_disabled`,
  `activity_start_time`, `activity_end_time`, `create_time`, `update_time`) VALUES
  (1, 'Dragon week', 1050, 4, 100, 1, 2, 'en', 2, 0, 1700000000, 0, 1700000000, 1700000000),
  (2, 'Rose days', 1060, 1, 50, 4, -1, 'en', 1, 0, 1700000000, 4102444800, 1700000000, 1700000000);

-- Group purchase: 1070 with order 1 of user 10002 (two joined) and 1071
-- without orders; 10001's line is new (price 1000, 90 % to pay), 10003's is
-- used up.
INSERT INTO `config`.`rqf_group_purchase_commodity` (`cid`, `big_area`, `deleted`, `begin_time`,
  `end_time`, `extra`) VALUES
  (1070, 'en,ar', 0, 1700000000, 4102444800, '{}'),
  (1071, 'en', 0, 1700000000, 4102444800, '{}');
INSERT INTO `zorvan`.`zv_commodity_purchase_order` (`id`, `uid`, `cid`, `price`, `num`, `discount`,
  `period`, `join_num`) VALUES (1, 10002, 1070, 1000, 1, 100, 4102444800, 2);
INSERT INTO `zorvan`.`zv_commodity_purchase_order_content` (`order_id`, `uid`, `cid`, `num`, `price`,
  `discount`, `valid`) VALUES (1, 10001, 1070, 1, 1000, 90, 1), (1, 10003, 1070, 1, 1000, 80, 3);

-- The bundle: 1500 for 500 x 1, 400 x 2 and 600 x 1 (worth 2000 stored).
INSERT INTO `zorvan`.`zv_commodity_bundle` (`id`, `cid`, `bigarea`, `price`, `begin_time`,
  `end_time`) VALUES (1, 1080, 'en', 1500, 1700000000, 4102444800);
INSERT INTO `zorvan`.`zv_commodity_bundle_config` (`bundle_id`, `cid`, `num`, `weight`) VALUES
  (1, 1081, 1, 30), (1, 1082, 2, 20), (1, 1083, 1, 10);

-- Chips: the shard is chip 1/1; the rose costs 30 of them in area "en".
INSERT INTO `zorvan`.`zv_commodity_chip` (`cid`, `category`, `level`) VALUES (1090, 1, 1);
INSERT INTO `zorvan`.`zv_commodity_combination` (`cid`, `chip_category`, `chip_level`, `num`,
  `begin_time`, `end_time`, `bigarea`) VALUES (1060, 1, 1, 30, 1700000000, 4102444800, 'en,ar');

// Message-queue topics and channels of the platform's services. This service
// neither publishes nor consumes any of them.
#pragma once

#include <string>

namespace mallsvc::common::nsq {

struct NsqMap {
  std::string topic;
  std::string channel;
};

struct NsqList {
  NsqMap on_task_complete;
  NsqMap on_recharge;
  NsqMap on_red_packet_snatch;
  NsqMap red_packet_refund;
  NsqMap grouth_task;
  NsqMap cmd_task;
  NsqMap transactional_event;
  NsqMap on_pay_handle;
  NsqMap on_send_gift;
  NsqMap on_nobility_level_up;
  NsqMap payment_history_event;
  NsqMap proxy_task;
  NsqMap on_vip_level_handler;
  NsqMap on_room_system;
  NsqMap zm_user;
  NsqMap room_task;
  NsqMap quava_favor_task;
  NsqMap admin_task;
  NsqMap dispatch_box_task;
  NsqMap cp_relation_handle;
  NsqMap push_proxy_task;
  NsqMap offline_push_task;
  NsqMap room_proxy_task;
  NsqMap common_push_task;
  NsqMap leaderboard_intimacy_task;
  NsqMap room_hot_task;
};

// The one topic table.
const NsqList& NsqMapping();

}  // namespace mallsvc::common::nsq

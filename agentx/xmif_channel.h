// XMIFCHANNEL: the channel of the AgentX link to the management processor (channel_core.h), whose
// exchanges read at most kExchangeReads packets looking for their reply.
#pragma once

#include "agentx/channel_core.h"

class XMIFCHANNEL : public ChannelCore {
 public:
  static constexpr int kExchangeReads = 5;

  XMIFCHANNEL() : ChannelCore(kExchangeReads) {}
};

// Which platform the calls go to: the system's, or one that a test stands
// in for it.
#include "platform/platform.h"

namespace {

// Null for the system's. Changed only while no other thread uses the
// platform, so every thread started or handed work after the change reads
// it as changed.
Platform* stand_in = nullptr;

}  // namespace

Platform& Platform::current() {
  return stand_in != nullptr ? *stand_in : system();
}

PlatformStandIn::PlatformStandIn(Platform& platform) : before_(stand_in) {
  stand_in = &platform;
}

PlatformStandIn::~PlatformStandIn() { stand_in = before_; }

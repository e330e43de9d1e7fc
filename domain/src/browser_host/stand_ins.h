#pragma once
// The host tick's body until the trigger-area step lands: `host_tick` is
// declared in corvalen/domain/browser_host.h and defined in stand_ins.cpp.

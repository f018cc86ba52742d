// The More Settings dialog, reached from Setup: the sections of TOLVANE.INI
// beyond the sixteen settings, one page each: the NCID server, MQTT, the
// OnCall program, the window's choices, the block list's switches and the
// devices of the COM numbers. It edits a MoreSettings and a PortMap of the
// caller's: OK puts the edits into them, Cancel leaves them as they were.
// Nothing is saved here; Setup's OK saves, and applies, everything at once.
//
// The MQTT password is never asked for nor shown: only the file that holds
// it is named.
#pragma once

#include "cycle/more_settings.h"
#include "settings/ports.h"

class QDialog;
class QWidget;

namespace tolvane {

// The controls by their object names.
constexpr const char* kMoreIdNcidServer = "ncidServer";
constexpr const char* kMoreIdNcidAddress = "ncidAddress";
constexpr const char* kMoreIdNcidPort = "ncidPort";
constexpr const char* kMoreIdNcidAllow = "ncidAllow";
constexpr const char* kMoreIdMqttHost = "mqttHost";
constexpr const char* kMoreIdMqttPort = "mqttPort";
constexpr const char* kMoreIdMqttUser = "mqttUser";
constexpr const char* kMoreIdMqttPasswordFile = "mqttPasswordFile";
constexpr const char* kMoreIdMqttCaFile = "mqttCaFile";
constexpr const char* kMoreIdMqttTopic = "mqttTopic";
constexpr const char* kMoreIdMqttDiscovery = "mqttDiscovery";
constexpr const char* kMoreIdMqttDiscoveryPrefix = "mqttDiscoveryPrefix";
constexpr const char* kMoreIdOnCall = "onCall";
constexpr const char* kMoreIdNotify = "notifyOnCalls";
constexpr const char* kMoreIdSound = "soundOnCalls";
constexpr const char* kMoreIdHide = "hideWhenMinimized";
constexpr const char* kMoreIdLogin = "startAtLogin";
constexpr const char* kMoreIdBlockPrivate = "blockPrivate";
constexpr const char* kMoreIdBlockUnavailable = "blockUnavailable";
constexpr const char* kMoreIdBlockHold = "blockHoldMs";
constexpr const char* kMoreIdOk = "ok";
constexpr const char* kMoreIdCancel = "cancel";
// The device of COM<n> is the line edit "com<n>", n from 1 to kMorePortsShown.
constexpr int kMorePortsShown = 8;

// Modal; true when OK closed it (and the edits are in more and ports).
bool RunMoreSettingsDialog(QWidget* parent, MoreSettings& more, PortMap& ports);
// The same dialog, built and wired, not shown (tests drive it). Owned by
// parent, or by the caller without one.
QDialog* CreateMoreSettingsDialog(QWidget* parent, MoreSettings& more, PortMap& ports);

}  // namespace tolvane

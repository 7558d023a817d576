// What the window's tests share: waiting in the event loop, copies of the
// samples, settings of their own, stand-ins for the command, and LibRaw's
// word on a DNG the window had converted.
#ifndef KALVENOR_GUI_SUPPORT_H
#define KALVENOR_GUI_SUPPORT_H

#include <QSettings>
#include <functional>
#include <memory>
#include <string>

#include "command_process.h"
#include "raw_samples.h"
#include "test_env.h"

// Runs the event loop until done() holds; false after ms milliseconds.
bool wait_until(const std::function<bool()> &done, int ms = 120000);

// The sample copied into folder (under the same name, or as_name); "" when
// the sample is absent.
std::string copy_sample(const std::string &folder, const std::string &name,
                        const std::string &as_name = "");

// Settings in a file of the folder, never the user's.
std::unique_ptr<QSettings> settings_in(const std::string &folder);

// An executable shell script at path with this body after "#!/bin/sh".
void write_script(const std::string &path, const std::string &body);

#endif

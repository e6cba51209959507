// Shared between the stand-in's service files; tests use host_standin.h.
#pragma once

#include <string>
#include <vector>

void host_record_fault(const std::string &text);

// Each service returns to the state of a freshly started host.
void reset_fault_service();
void reset_log_service();
void reset_settings_service();
void reset_registration_service();
void reset_properties_service();
void reset_video_service();
void reset_graphics_service();
void reset_frontend_service();
void reset_recording_output_service();
void reset_clock_service();
void reset_module_files_service();
void reset_websocket_service();
void reset_locale_service();

// What is left over at the end of a test: one text per object still alive or state unbalanced.
std::vector<std::string> graphics_leftovers();

#include "autostart/launch_agent.h"

#include "platform/paths.h"

namespace tarnwick::autostart {
namespace {

void append_xml_text(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.push_back(c);
    }
  }
}

}  // namespace

Result<std::filesystem::path> launch_agent_path(std::string_view identifier) {
  auto home = platform::home_directory();
  if (!home) return fail(home.error());
  return *home / "Library" / "LaunchAgents" / (std::string(identifier) + ".plist");
}

std::string launch_agent_plist(std::string_view label, const std::vector<std::string>& program) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>Label</key>\n"
      "\t<string>";
  append_xml_text(out, label);
  out += "</string>\n\t<key>ProgramArguments</key>\n\t<array>\n";
  for (const auto& argument : program) {
    out += "\t\t<string>";
    append_xml_text(out, argument);
    out += "</string>\n";
  }
  // Without a ProcessType launchd throttles the job's CPU and I/O; this one
  // is the application the user works with, and its server.
  out +=
      "\t</array>\n"
      "\t<key>RunAtLoad</key>\n"
      "\t<true/>\n"
      "\t<key>ProcessType</key>\n"
      "\t<string>Interactive</string>\n"
      "</dict>\n"
      "</plist>\n";
  return out;
}

// launchd skips an agent whose Disabled key is true (XML form; a binary
// property list is taken as enabled).
bool launch_agent_switched_off(std::string_view text) {
  constexpr std::string_view kKey = "<key>Disabled</key>";
  const auto at = text.find(kKey);
  if (at == std::string_view::npos) return false;
  const auto rest = text.substr(at + kKey.size());
  const auto value = rest.find_first_not_of(" \t\r\n");
  return value != std::string_view::npos && rest.substr(value).starts_with("<true/>");
}

}  // namespace tarnwick::autostart

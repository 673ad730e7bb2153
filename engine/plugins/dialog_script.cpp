/*
 * Answers the program's alerts and file dialogs from a JSON script named in the environment, and
 * can append one line per dialog to a record file. One ScriptReader, shared by both answerers,
 * rereads the script at every dialog and keeps separate counts of the answers used from the alert
 * list and the file list, so the n-th dialog of a kind takes the n-th entry once that entry
 * exists.
 */
#include "engine/plugins/dialog_script.h"

#include <QFile>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "engine/channels/value.h"
#include "engine/plugins/alerts.h"
#include "engine/plugins/file_dialogs.h"

namespace engine {
namespace {

// The script's answers of one kind, taken in order across the program's life.
class ScriptReader {
 public:
  ScriptReader(QString scriptPath, QString recordPath)
      : scriptPath_(std::move(scriptPath)), recordPath_(std::move(recordPath)) {}

  // The next answer of the list, or none when the script has none for it yet.
  std::optional<Value> next(const char* list) {
    // Read afresh at every call, so entries a test appends later are seen; a file that cannot be
    // opened or parsed yields no answer, and the dialog stays open.
    const Value script = read();
    const auto it = script.is_object() ? script.find(list) : script.end();
    // Any list name other than "alerts" counts against the file-dialog counter; a counter advances
    // only when an entry is taken.
    std::size_t& used = std::string(list) == "alerts" ? alertsUsed_ : filesUsed_;
    if (it == script.end() || !it->is_array() || used >= it->size()) return std::nullopt;
    return (*it)[used++];
  }

  void record(const Value& line) const {
    if (recordPath_.isEmpty()) return;
    QFile file(recordPath_);
    // The file is opened and appended per line, so the record can be read while the program runs;
    // a line is dropped when the file cannot be opened.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) file.write(QByteArray::fromStdString(line.dump() + "\n"));
  }

 private:
  Value read() const {
    QFile file(scriptPath_);
    if (!file.open(QIODevice::ReadOnly)) return Value();
    return Value::parse(file.readAll().toStdString(), nullptr, false);
  }

  QString scriptPath_;
  QString recordPath_;
  std::size_t alertsUsed_ = 0;
  std::size_t filesUsed_ = 0;
};

// A non-string entry keeps the alert open; any string other than the five names, such as "cancel",
// closes it as Dismissed.
std::optional<AlertButton> alertAnswer(const Value& answer) {
  if (!answer.is_string()) return std::nullopt;
  const std::string name = answer.get<std::string>();
  if (name == "yes") return AlertButton::Yes;
  if (name == "no") return AlertButton::No;
  if (name == "positive") return AlertButton::Positive;
  if (name == "negative") return AlertButton::Negative;
  if (name == "neutral") return AlertButton::Neutral;
  return AlertButton::Dismissed;
}

}  // namespace

void applyDialogScriptFromEnvironment(Alerts& alerts, FileDialogs& fileDialogs) {
  const QString scriptPath = qEnvironmentVariable("GLIDEX_DIALOG_SCRIPT");
  if (scriptPath.isEmpty()) return;
  auto reader = std::make_shared<ScriptReader>(scriptPath, qEnvironmentVariable("GLIDEX_DIALOG_RECORD"));

  alerts.setScriptedAnswerer([reader](const AlertRequest& request) -> std::optional<AlertButton> {
    Value line = Value::object();
    line["kind"] = "alert";
    line["title"] = request.title.toStdString();
    line["text"] = request.text.toStdString();
    reader->record(line);
    const auto answer = reader->next("alerts");
    return answer ? alertAnswer(*answer) : std::nullopt;
  });

  fileDialogs.setScriptedAnswerer([reader](const FileDialogRequest& request) -> std::optional<FileDialogs::Answer> {
    Value line = Value::object();
    line["kind"] = request.kind == FileDialogRequest::Kind::Save ? "save" : "open";
    line["title"] = request.title.toStdString();
    line["proposedName"] = request.proposedName.toStdString();
    reader->record(line);
    const auto answer = reader->next("files");
    if (!answer) return std::nullopt;
    if (!answer->is_string()) return FileDialogs::Answer{};
    return FileDialogs::Answer{QString::fromStdString(answer->get<std::string>())};
  });
}

}  // namespace engine

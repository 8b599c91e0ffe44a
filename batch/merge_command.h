#pragma once

#include <QStringList>
#include <cstdio>

namespace coordgame {

// coordgame-batch merge -o OUT [--runs N] [--quiet] FILE...: merges the
// shards' runs tables or summaries into OUT (see TableMerge). `arguments`
// start with the program name, the word "merge" left out. Writes OUT whole
// or not at all; messages go to `err`. Returns the exit code: 0, 1 for a
// refusal or an unreadable or unwritable file, 2 for a usage mistake.
int RunMergeCommand(const QStringList& arguments, std::FILE* err);

}  // namespace coordgame

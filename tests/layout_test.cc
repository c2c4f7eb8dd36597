// The joints of the source tree, read from the sources themselves: the
// numerical routines of src/ephem/ include nothing of the files, the run or
// the runtime and reach for no thread, environment or file; the file layer
// sees of src/ephem/ only its shared records; the runtime below start-up
// sees neither; and no module (a header with its source) includes its way
// back to itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path source_dir = fs::path(KEPTAB_SOURCE_DIR) / "src";

struct source_file {
  std::string name;  // relative to src/, as included
  std::string text;
  std::vector<std::string> project_includes, system_includes;
};

std::vector<source_file> sources() {
  std::vector<source_file> files;
  for (const auto& entry : fs::recursive_directory_iterator(source_dir)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cc") continue;
    source_file f{fs::relative(entry.path(), source_dir).generic_string(), "", {}, {}};
    std::ifstream in(entry.path());
    std::ostringstream text;
    text << in.rdbuf();
    f.text = text.str();
    std::istringstream lines(f.text);
    for (std::string line; std::getline(lines, line);) {
      // #include "name" or #include <name>, blanks allowed around the #.
      std::istringstream words(line);
      std::string hash, name;
      words >> hash;
      if (hash == "#") words >> hash, hash = "#" + hash;
      if (hash != "#include" || !(words >> name) || name.size() < 3) continue;
      const char open = name.front(), close = name.back();
      if (open == '"' && close == '"')
        f.project_includes.push_back(name.substr(1, name.size() - 2));
      else if (open == '<' && close == '>')
        f.system_includes.push_back(name.substr(1, name.size() - 2));
    }
    files.push_back(f);
  }
  return files;
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// A file of the numerical routines: directly in src/ephem/.
bool numerical(const std::string& name) {
  return starts_with(name, "ephem/") && name.find('/', 6) == std::string::npos;
}

TEST(Layout, TheSourcesAreFound) { EXPECT_GT(sources().size(), 20u); }

TEST(Layout, NumericalRoutinesIncludeOnlyEachOtherAndReachForNothingOutside) {
  const std::set<std::string> outside = {"thread", "mutex", "atomic", "condition_variable",
                                         "filesystem", "fstream", "cstdio", "iostream",
                                         "sched.h", "unistd.h", "fcntl.h", "signal.h",
                                         "csignal", "pthread.h", "cstdlib"};
  for (const source_file& f : sources()) {
    if (!numerical(f.name)) continue;
    for (const std::string& i : f.project_includes)
      EXPECT_TRUE(numerical(i)) << f.name << " includes " << i;
    for (const std::string& i : f.system_includes)
      EXPECT_EQ(outside.count(i), 0u) << f.name << " includes <" << i << ">";
    EXPECT_EQ(f.text.find("getenv"), std::string::npos) << f.name;
  }
}

TEST(Layout, OnlyTheDesignsArrowsRunBetweenTheRooms) {
  for (const source_file& f : sources()) {
    for (const std::string& i : f.project_includes) {
      if (starts_with(f.name, "files/")) {
        EXPECT_TRUE(starts_with(i, "files/") || starts_with(i, "runtime/") ||
                    i == "ephem/types.h")
            << f.name << " includes " << i;
      }
      if (starts_with(f.name, "runtime/") && f.name != "runtime/main.cc") {
        EXPECT_TRUE(starts_with(i, "runtime/")) << f.name << " includes " << i;
      }
      if (starts_with(i, "ephem/run/")) {
        EXPECT_TRUE(starts_with(f.name, "ephem/run/") || f.name == "runtime/main.cc")
            << f.name << " includes " << i;
      }
    }
  }
}

TEST(Layout, NoModuleIncludesItsWayBackToItself) {
  const auto module_of = [](const std::string& name) {
    return name.substr(0, name.rfind('.'));
  };
  std::map<std::string, std::set<std::string>> arrows;
  for (const source_file& f : sources())
    for (const std::string& i : f.project_includes)
      if (module_of(i) != module_of(f.name)) arrows[module_of(f.name)].insert(module_of(i));
  // Depth-first, with the path so far: a module met again on it closes a
  // circle.
  std::map<std::string, int> state;  // 1 on the path, 2 done
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& m) {
    state[m] = 1;
    path.push_back(m);
    for (const std::string& next : arrows[m]) {
      if (state[next] == 1) {
        std::string circle;
        for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it)
          circle += *it + " -> ";
        ADD_FAILURE() << "circle: " << circle << next;
      } else if (state[next] == 0) {
        visit(next);
      }
    }
    path.pop_back();
    state[m] = 2;
  };
  for (const auto& [m, _] : arrows)
    if (state[m] == 0) visit(m);
}

}  // namespace

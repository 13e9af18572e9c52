#pragma once

#include <string>

// Finding a program the way a shell would, without trusting the working
// directory.
namespace captions {

// Whether `path` is (or leads through links to) a regular file this process
// may execute.
bool is_executable_file(const std::string& path);

// The first folder of `search_path` (PATH's form: folders separated by ':')
// that holds an executable file called `name`; empty when none does. Empty
// and relative entries are passed over: they would name the working
// directory, which is no place to pick up a program from.
std::string find_on_search_path(const std::string& name, const std::string& search_path);

// This process's PATH, or the system's default search path when PATH is not
// set (as execvp uses).
std::string program_search_path();

}  // namespace captions

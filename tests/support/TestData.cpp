#include "tests/support/TestData.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "testkit/Files.h"

std::string LegacyFile(const std::string& name) {
  return std::string(KAV_TEST_DATA) + "/legacy/" + name;
}

std::string MethodFile(const std::string& name) {
  return std::string(KAV_TEST_DATA) + "/methods/" + name;
}

std::string LastByteFile(const std::string& name) {
  return std::string(KAV_TEST_DATA) + "/last-byte/" + name;
}

std::string ToolArchive(const std::string& name) {
  return std::string(KAV_TOOL_DATA) + "/archives/" + name;
}

std::string ToolDataFile(const std::string& name) {
  return std::string(KAV_TOOL_DATA) + "/" + name;
}

Bytes ToolSource(const std::string& name) {
  return ReadFileBytes(std::string(KAV_TOOL_DATA) + "/src/" + name);
}

std::vector<std::vector<std::string>> ReadTsv(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, '\t');)
      fields.push_back(field);
    rows.push_back(std::move(fields));
  }
  return rows;
}

std::map<std::string, ExpectedFile> ToolArchiveContent(const std::string& archive) {
  std::map<std::string, ExpectedFile> expected;
  for (const auto& row : ReadTsv(ToolDataFile("content.tsv"))) {
    if (row[0] == archive) expected[row[1]] = {row[2], std::stoull(row[3])};
  }
  return expected;
}

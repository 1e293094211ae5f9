// Fuzzes what a bundle holder controls: the first byte picks the path, the rest is the input.
//   0: read_segment over the bytes as a gzip segment (limit 1 MiB)
//   1: the bytes as the unpacked text of a segment (header and rows) through read_segment
//   2: the bytes as audit.jsonl of a signed bundle, through verify_bundle
// Every outcome but a crash, a leak or undefined behaviour is fine; findings and the
// documented errors are expected.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/audit_issuer.h"
#include "vantrel/auditchain/bundle.h"
#include "vantrel/auditchain/segment.h"

namespace ac = vantrel::auditchain;
namespace vt = vantrel::testing;

namespace {

const std::string& bundle_path() {
  static const std::string path = "/tmp/audit_fuzz_" + std::to_string(::getpid()) + ".zip";
  return path;
}

// A small signed bundle with one segment, whose audit.jsonl the input replaces.
const vt::BundleFiles& base_bundle() {
  static const vt::BundleFiles files = [] {
    vt::Chain chain;
    for (int i = 0; i < 6; ++i) chain.row();
    chain.checkpoint();
    vt::Issue issue;
    vt::SegmentPlan seg;
    seg.rows = vantrel::json::Array(chain.rows().begin(), chain.rows().begin() + 3);
    issue.segments = {seg};
    issue.live = vantrel::json::Array(chain.rows().begin() + 3, chain.rows().end());
    issue.anchor = vt::make_anchor(chain.rows().back(), vt::TEST_KEY);
    return issue.build();
  }();
  return files;
}

void segment(const std::string& data) {
  try {
    (void)ac::read_segment(data, 1 << 20);
  } catch (const ac::SegmentError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      segment(input);
      break;
    case 1:
      segment(vt::gzip(input));
      break;
    default: {
      vt::BundleFiles files = base_bundle();
      files.members["audit.jsonl"] = input;
      vt::write_bundle(bundle_path(), files);
      ac::VerifyOptions options;
      options.key = vt::TEST_KEY;
      options.workers = 2;
      (void)ac::verify_bundle(bundle_path(), options);
      break;
    }
  }
  return 0;
}

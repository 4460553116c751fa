// Vornlearn's program entry: reads the command line, trains a model on one
// sample text (build pass, counting pass, size fitting) and writes it as
// "!Vorn.mdl" into the current directory. It alone prints and picks the exit
// status: 0 once the file is written, -1 on any failure. Notes on what the
// run left out go to standard error, so standard output stays exactly the
// report of the passes and the fitting.
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>

#include "platform/file_safety.h"
#include "platform/interruption.h"
#include "trainer/command_line.h"
#include "trainer/model_file.h"
#include "trainer/model_fitting.h"
#include "trainer/trainer_model.h"
#include "trainer/training_passes.h"

namespace {

using namespace vorn::trainer;

constexpr int ExitFailure = -1;

void Print(const std::string& text) { std::fputs(text.c_str(), stdout); }

// Written after whatever standard output holds, so that on a terminal the
// note stands where it belongs among the report lines.
void Note(const std::string& text) {
  std::fflush(stdout);
  std::fputs(text.c_str(), stderr);
}

int RunTraining(TrainerModel& model, std::FILE* file, const TrainerSettings& settings) {
  const int order = settings.ModelOrder;
  StartTrainerModel(model, order);
  TrainingText text(file);
  // The text positions at the end of the two passes: the build pass stops
  // early when the text area fills, the counting pass reads the whole text.
  uint64_t passEnds[2] = {};
  int passesEnded = 0;
  auto progress = [&](const TrainingProgress& p) {
    Print(FormatProgressLine(p.TextPosition, p.UsedBytes));
    if (p.EndOfPass) {
      Print("\n");
      if (passesEnded < 2) passEnds[passesEnded++] = p.TextPosition;
    }
    std::fflush(stdout);
  };
  if (BuildPass(model, text, progress) != vorn::Status::Ok) {
    Print(UnitsRanOutText);
    return ExitFailure;
  }
  if (text.HasFailed()) {
    Print(FormatFileFailure(FileFailure::CannotRead, settings.TextName));
    return ExitFailure;
  }
  if (passesEnded == 2 && passEnds[0] < passEnds[1]) {
    Note(FormatPartialCoverage(passEnds[0], passEnds[1], settings.MemoryMegabytes));
  }
  FittingObserver observer;
  observer.AttemptStarted = [](double b) { Print(FormatThreshold(b)); };
  observer.AttemptFinished = [](uint32_t size, uint32_t contexts) {
    Print(FormatModelSize(size, contexts));
    std::fflush(stdout);
  };
  FitModelSize(model, static_cast<uint32_t>(settings.BudgetKilobytes) * 1024, observer);
  // The model replaces an earlier model file, never a device, a named pipe
  // or a socket that stands under its name.
  int error = 0;
  if (const auto there = vorn::LookAtPath(vorn::model_file::FileName, false, error);
      there && there->Kind == vorn::PathKind::Other) {
    Print(FormatFileFailure(FileFailure::CannotWrite, vorn::model_file::FileName));
    return ExitFailure;
  }
  // A signal that ends the run while the file is written takes the
  // temporary file away with it; once SaveModelFile returns, the file has
  // been renamed into place or removed.
  const vorn::Status saved = SaveModelFile(model, order, vorn::model_file::FileName, vorn::GuardPartialFile);
  vorn::DropGuard();
  if (saved != vorn::Status::Ok) {
    Print(FormatFileFailure(FileFailure::CannotWrite, vorn::model_file::FileName));
    return ExitFailure;
  }
  return 0;
}

int Run(int argc, char** argv) {
  if (argc < 2) {
    Print(UsageLine);
    return ExitFailure;
  }
  // A name that stands for anything, even a dangling link, is a path.
  auto fileExists = [](const char* path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
  };
  TrainerSettings settings =
      ParseTrainerArguments(std::span<const char* const>(argv + 1, static_cast<size_t>(argc - 1)), fileExists);
  if (!settings.HasText) {
    Print(UsageLine);
    return ExitFailure;
  }
  if (!settings.IgnoredArguments.empty()) Note(FormatIgnoredArguments(settings.IgnoredArguments));
  // The block comes before the text is opened, and stays until the end.
  TrainerModel model;
  if (!model.Memory.ReserveBlock(static_cast<uint32_t>(settings.MemoryMegabytes))) {
    Print(OutOfMemoryLine);
    return ExitFailure;
  }
  // Only a regular file is a sample: it is read twice, and a pipe without
  // a writer or a device would hold the run for ever. What is refused is
  // refused at once, without waiting for a writer.
  const vorn::OpenedInput sample = vorn::OpenInputFile(settings.TextName);
  if (sample.File == nullptr) {
    Print(FormatFileFailure(sample.NotRegular ? FileFailure::CannotRead : FileFailure::CannotOpen, settings.TextName));
    return ExitFailure;
  }
  // The model gives its sample back (decoding any bytes with it shows its
  // contexts), so it is no more readable than the sample is.
  const vorn::CreationMaskNarrowed sampleBits(sample.Facts.Mode & 0777);
  int status = RunTraining(model, sample.File, settings);
  std::fclose(sample.File);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Run with a standard descriptor closed, the model file could take its
  // number and get the report lines written into it.
  if (!vorn::EnsureStandardDescriptors()) return ExitFailure;
  vorn::WatchForInterruption();
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Outside the model block the program allocates only small things (the
    // arguments, the sample's read buffer, names and lines), so memory this
    // short ends the run the way a block that cannot be had does.
    std::fputs(OutOfMemoryLine, stdout);
    std::fflush(stdout);
    return ExitFailure;
  }
}

// Vornlearn's program entry: reads the command line, trains a model on one
// sample text (build pass, counting pass, size fitting) and writes it as
// "!Vorn.mdl" into the current directory. It alone prints and picks the exit
// status: 0 once the file is written, -1 on any failure.
#include <cstdio>
#include <filesystem>
#include <string>

#include "trainer/command_line.h"
#include "trainer/model_file.h"
#include "trainer/model_fitting.h"
#include "trainer/trainer_model.h"
#include "trainer/training_passes.h"

namespace {

using namespace vorn::trainer;

constexpr int ExitFailure = -1;

void Print(const std::string& text) { std::fputs(text.c_str(), stdout); }

int RunTraining(TrainerModel& model, std::FILE* file, const std::string& textName, int order,
                uint32_t budgetBytes) {
  StartTrainerModel(model, order);
  TrainingText text(file);
  auto progress = [](const TrainingProgress& p) {
    Print(FormatProgressLine(p.TextPosition, p.UsedBytes));
    if (p.EndOfPass) Print("\n");
    std::fflush(stdout);
  };
  if (BuildPass(model, text, progress) != vorn::Status::Ok) {
    // No line feed: the message is printed exactly so.
    Print("Out of memory!");
    return ExitFailure;
  }
  if (text.HasFailed()) {
    std::printf("Can`t read file %s\n", textName.c_str());
    return ExitFailure;
  }
  FittingObserver observer;
  observer.AttemptStarted = [](double b) { Print(FormatThreshold(b)); };
  observer.AttemptFinished = [](uint32_t size, uint32_t contexts) {
    Print(FormatModelSize(size, contexts));
    std::fflush(stdout);
  };
  FitModelSize(model, budgetBytes, observer);
  if (SaveModelFile(model, order, ModelFileName) != vorn::Status::Ok) {
    std::printf("Can`t write file %s\n", ModelFileName);
    return ExitFailure;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Print(UsageLine);
    return ExitFailure;
  }
  auto fileExists = [](const char* path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
  };
  TrainerSettings settings =
      ParseTrainerArguments(std::span<const char* const>(argv + 1, static_cast<size_t>(argc - 1)), fileExists);
  if (!settings.HasText) {
    Print(UsageLine);
    return ExitFailure;
  }
  // The block comes before the text is opened, and stays until the end.
  TrainerModel model;
  if (!model.Memory.ReserveBlock(static_cast<uint32_t>(settings.MemoryMegabytes))) {
    Print("Out of memory!\n");
    return ExitFailure;
  }
  std::FILE* file = std::fopen(settings.TextName.c_str(), "rb");
  if (file == nullptr) {
    std::printf("Can`t open file %s\n", settings.TextName.c_str());
    return ExitFailure;
  }
  int status = RunTraining(model, file, settings.TextName, settings.ModelOrder,
                           static_cast<uint32_t>(settings.BudgetKilobytes) * 1024);
  std::fclose(file);
  return status;
}

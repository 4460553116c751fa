"""vorn.train and vorn.Model: Vornlearn's model bytes for the golden rows,
the limits, and a model that travels to another process."""

import pickle
import unittest

import vorn
from support import DATA, GOLDEN, corpus, rows, sha256

# A few rows of each kind keep the test fast; the C interface's own test
# trains every row.
ROWS = {("alice29.txt", "-o2 -s4"), ("alice29.txt", "-m1 -o5"), ("urls.10K", "-o8 -s64"),
        ("coalescing.bin", "-m1 -o4")}


def switches(text):
    settings = {}
    for word in text.split():
        name = {"o": "order", "m": "memory", "s": "size_kb"}[word[1].lower()]
        settings[name] = int(word[2:])
    return settings


class Training(unittest.TestCase):
    def test_golden_rows_give_vornlearns_bytes(self):
        chosen = [row for table in ("models.tsv", "recorded_models.tsv") for row in rows(table)
                  if (row["text"], row["switches"]) in ROWS]
        self.assertEqual(len(chosen), len(ROWS))
        for row in chosen:
            with self.subTest(text=row["text"], switches=row["switches"]):
                folder = DATA / ("fixtures" if row["text"] == "coalescing.bin" else "corpus")
                model = vorn.train((folder / row["text"]).read_bytes(), **switches(row["switches"]))
                self.assertEqual(len(model), int(row["model_bytes"]))
                self.assertEqual(sha256(model), row["model_sha256"])

    def test_a_trained_model_codes_text_of_its_kind_smaller(self):
        sample, text = corpus("lcet10.txt"), corpus("alice29.txt")[:20000]
        model = vorn.Model(vorn.train(sample, order=8, size_kb=64))
        with_model = vorn.compress(text, order=8, model=model)
        self.assertLess(len(with_model), len(vorn.compress(text, order=8)))
        self.assertEqual(vorn.decompress(with_model, model=model), text)

    def test_limits_are_vornlearns(self):
        cases = [{"order": 1}, {"order": 9}, {"memory": 0}, {"memory": 257}, {"size_kb": 3}, {"size_kb": 4097}]
        for settings in cases:
            with self.subTest(settings), self.assertRaises(ValueError):
                vorn.train(b"sample", **settings)
        self.assertEqual(len(vorn.train(b"")), 514)

    def test_a_model_pickles_to_the_same_model(self):
        model = vorn.Model((GOLDEN / "model-lcet10-o8-s64.mdl").read_bytes())
        copy = pickle.loads(pickle.dumps(model))
        self.assertEqual((bytes(copy), copy.identity, copy.order), (bytes(model), model.identity, model.order))


if __name__ == "__main__":
    unittest.main()

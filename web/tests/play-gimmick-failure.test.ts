import { test } from "node:test";
import assert from "node:assert/strict";
import { gimmickFailure } from "../src/play/gimmick-failure";
import { automationLogRows, failedRunEntries, failedRunEntry } from "../src/play/gimmick-log";
import { consoleLines } from "../src/play/panels";

// A failing Lua gimmick left the gimmick log empty and only raw English
// in the message bar.
test("regression: a script that stops is said in Japanese with the gimmick, the line and the reason", () => {
  const cases: [string, string, number | null][] = [
    [
      "ギミック「レバーの回数」: runtime error: State variable is undefined\nstack traceback:\n\t[C]: in function 'state.get'\n\tworld-script:2: in main chunk\n\t[C]: in ?",
      "レバーの回数: スクリプトの2行目で止まりました: まだ値のない変数を state.get で読みました（先に値を設定してください）。このギミックの動作は実行されていません。",
      2,
    ],
    [
      "ギミック「守る」: runtime error: world-script:4: attempt to call a nil value (global 'pcall')",
      "守る: スクリプトの4行目で止まりました: 関数 pcall はこの環境では使えません。このギミックの動作は実行されていません。",
      4,
    ],
    [
      "ギミック「g」: runtime error: world-script:1: attempt to index a nil value (local 'door')",
      "g: スクリプトの1行目で止まりました: 値のない door の中を読もうとしました。このギミックの動作は実行されていません。",
      1,
    ],
    [
      "ギミック「g」: runtime error: world-script:7: attempt to perform arithmetic on a nil value (global 'count')",
      "g: スクリプトの7行目で止まりました: 値のない count で計算しようとしました。このギミックの動作は実行されていません。",
      7,
    ],
    [
      "ギミック「g」: runtime error: Lua execution limit exceeded\nstack traceback:\n\tworld-script:3: in main chunk",
      "g: スクリプトの3行目で止まりました: 実行の上限を超えました（終わらない繰り返しがないか確かめてください）。このギミックの動作は実行されていません。",
      3,
    ],
    [
      "ギミック「g」: syntax error: world-script:1: unexpected symbol near '='",
      "g: スクリプトの1行目で止まりました: 「=」はここには書けません（Lua: unexpected symbol near '='）。このギミックの動作は実行されていません。",
      1,
    ],
    // A reason the play has no words for is kept as the sandbox gave it.
    [
      "ギミック「g」: runtime error: world-script:5: boom",
      "g: スクリプトの5行目で止まりました: boom。このギミックの動作は実行されていません。",
      5,
    ],
    // No line given: the script is said to have stopped.
    [
      "ギミック「g」: runtime error: boom",
      "g: スクリプトが止まりました: boom。このギミックの動作は実行されていません。",
      null,
    ],
    // An action the host refused: its own text.
    [
      "ギミック「扉」: 宣言されていないAction: scene.activate",
      "扉: 宣言されていないAction: scene.activate。このギミックの動作は実行されていません。",
      null,
    ],
  ];
  for (const [refusal, text, line] of cases) {
    const failure = gimmickFailure(refusal);
    assert.ok(failure !== null, refusal);
    assert.equal(failure!.text, text, refusal);
    assert.equal(failure!.line, line, refusal);
    assert.ok(!/runtime error|stack traceback|world-script/.test(failure!.text), failure!.text);
  }
  assert.equal(gimmickFailure("ギミック「レバーの回数」: runtime error: x")?.gimmick, "レバーの回数");
});

test("a gimmick the host names by its id, having no title, is said to have no name", () => {
  const automations = { automation_9f3c: { trigger: { type: "interaction.used" } }, automation_named: { title: "automation_x" } };
  const say = (name: string) => gimmickFailure(`ギミック「${name}」: runtime error: boom`, automations)?.gimmick;
  assert.equal(say("automation_9f3c"), "名前のないギミック");
  // A title is the author's, whatever it reads like.
  assert.equal(say("automation_named"), "automation_named");
  assert.equal(say("レバー"), "レバー");
});

test("a refusal that is no gimmick's is left alone", () => {
  for (const text of ["物体がありません", "", "runtime error: world-script:1: boom", "ギミック: x"]) assert.equal(gimmickFailure(text), null, text);
});

test("a failed run is a row of the gimmick log, newest first among the session's", () => {
  const failure = gimmickFailure("ギミック「カウンター」: runtime error: State variable is undefined\nstack traceback:\n\tworld-script:1: in main chunk")!;
  const rows = automationLogRows([{ at: 10, message: "扉が開いた" }], [], {}, [failedRunEntry(failure.text, 20)]);
  assert.deepEqual(rows.map((r) => [r.text, r.failed, r.console]), [
    [failure.text, true, false],
    ["扉が開いた", false, false],
  ]);
});

test("the console says a failed run in the same words", () => {
  const message = "ギミック「守る」: runtime error: world-script:4: attempt to call a nil value (global 'pcall')";
  assert.deepEqual(consoleLines({ ok: false, changes: [], logs: [], error: { code: "automation_error", message } }), [
    "実行できませんでした：守る: スクリプトの4行目で止まりました: 関数 pcall はこの環境では使えません。このギミックの動作は実行されていません。",
  ]);
});

// The failing script of 鈴を数える stopped the run, so 鈴を鳴らす did nothing,
// with no line in the log: the host names it on the refusal's last line.
test("regression: the gimmicks a failure kept from running are named in the message and each has its line in the log", () => {
  const automations = { automation_9f3c: { trigger: { type: "interaction.used" } }, ring: { title: "鈴を鳴らす" } };
  const cases: [string, string[], string][] = [
    [
      "ギミック「鈴を数える」: runtime error: State variable is undefined\nstack traceback:\n\tworld-script:2: in main chunk\nこの失敗のため実行されなかったギミック: 「鈴を鳴らす」",
      ["鈴を鳴らす"],
      "鈴を数える: スクリプトの2行目で止まりました: まだ値のない変数を state.get で読みました（先に値を設定してください）。このギミックの動作は実行されていません。この失敗のため、「鈴を鳴らす」の動作も実行されていません。",
    ],
    [
      "ギミック「扉」: 実行変数は真偽値・文字列・数値です\nこの失敗のため実行されなかったギミック: 「鈴を鳴らす」「automation_9f3c」",
      ["鈴を鳴らす", "名前のないギミック"],
      "扉: 実行変数は真偽値・文字列・数値です。このギミックの動作は実行されていません。この失敗のため、「鈴を鳴らす」「名前のないギミック」の動作も実行されていません。",
    ],
    ["ギミック「扉」: boom", [], "扉: boom。このギミックの動作は実行されていません。"],
  ];
  for (const [refusal, skipped, text] of cases) {
    const failure = gimmickFailure(refusal, automations)!;
    assert.deepEqual(failure.skipped, skipped, refusal);
    assert.equal(failure.text, text, refusal);
  }
  const failure = gimmickFailure(cases[1][0], automations)!;
  const rows = automationLogRows([{ at: 10, message: "扉が開いた" }], [], automations, failedRunEntries(failure, 20));
  assert.deepEqual(rows.map((r) => [r.text, r.failed]), [
    [cases[1][2], true],
    ["鈴を鳴らす: 「扉」の失敗のため実行されていません。", true],
    ["名前のないギミック: 「扉」の失敗のため実行されていません。", true],
    ["扉が開いた", false],
  ]);
});

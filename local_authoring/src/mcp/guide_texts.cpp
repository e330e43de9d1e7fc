/*
 * Holds the Japanese Markdown that tells an AI client how to use the local authoring server, as
 * string views over raw literals with static lifetime, so nothing is allocated or freed. Including
 * the header matters: its extern declarations give these namespace-scope constants external
 * linkage, which const would otherwise make internal. The GUIDE delimiter lets quotes, parentheses
 * and backslashes stand unescaped, and a text ends only at a closing parenthesis followed by that
 * word and a quote. Several rules are stated in more than one text, so a change to one has to be
 * carried into the others.
 */
#include "mcp/guide_texts.h"

namespace corvalen::local_authoring::mcp_detail {

// The numbered steps follow the data a client needs: a project is selected first, prepare_draft
// then yields the id and revision, and the editing calls depend on both. Omitting `mode` falls
// back to the project's `draft_edit_mode`, a rule kMainGuide repeats. The refused path forms and
// the `document_omitted` summary are repeated in kApiGuide. That summary needs its explanation
// here, because a client that takes a missing document for a failed save could save again. The
// text ends in one line feed, which counts when kMainGuide is appended.
const std::string_view kServerInstructions = R"GUIDE(# コルバレン ローカル制作 MCP

この接続は、このPCで許可されたフォルダにあるワールドだけを扱います。ログインや認証は行わず、ネットワークを使わず、本番サービスへは一切書き込みません。

1. まず `get_project` で接続モードと選択中のプロジェクトを確認してください。registered モードでは `list_projects` で一覧を取得し、`open_project` に `project_key` を指定して開きます。新しく作るときは `create_project` に `name` を指定します。workspace モードでは `relative_path` で制作フォルダを指定します。対象が曖昧なときはユーザーに確認してください。選択したら `get_world` で下書きとバージョンを確認します。
2. 内容は `get_draft` / `get_version` と `get_schema` で読みます。既存の下書きで作業を始めるときは最初に `prepare_draft` を呼び、返された id と revision で編集してください。ユーザーが「上書きしない」「複製して」と言ったときは `mode` に "copy"、「上書きして」と言ったときは "overwrite" を指定し、それ以外は `mode` を省略して設定に従います（確認は不要です）。保存済みのバージョンは必ず `create_draft` で新しい下書きにしてから編集します。空の下書きも `create_draft` で作れます。
3. registered モードの許可フォルダは選択中のワールドのフォルダです。素材はそこに置き、`upload_asset` で登録してください。外部から取得した素材はライセンスを確認してください。絶対パス、".."、隠しパス、シンボリックリンクは拒否されます。
4. `edit_draft` は通常の edit.batch を受け付け、`save_draft` は文書全体を保存します。既存のリソースには entity_revisions から前提条件を指定してください。同じ operation_id で再送するときは同じ内容にしてください。collection.upsert はコレクション全体を置き換えます。
5. `arrange_objects` は実際のモデルの大きさで物体を整列・分配・接地し、保存もできます。`validate_document` と `preview_automation` で確認し、`render_scene`（透視・平行投影、選択物体に合わせた構図）で見た目を確認してください。返された画像と draft_revision が確認の証拠です。画面をクリックする必要はありません。
6. `save_version` は依頼されたときにバージョンを保存します。`export_zip` は許可フォルダ内に新しいZIPを書き出し、既存のファイルを上書きしません。ログインや公開は行いません。
7. `delete_draft` / `delete_version` はユーザーが依頼したときだけ使います。`confirm` true と `operation_id` が必須で、下書きには最新の `expected_draft_revision` も必要です。選択中のプロジェクトの既存の下書きとバージョンも削除でき、最後の下書きも削除できます。再送は同じ引数で行ってください。

MCPツールで扱えない操作は、画面・GUI・ブラウザの操作に切り替えずにユーザーへ報告してください。画像での確認には `render_scene` を使います。

プロジェクトには複数の下書きと固定されたバージョンがあります。`get_project` の `draft_edit_mode` が既定の編集方法です（"overwrite" はその下書きを直接編集し、"copy" は複製を編集します）。編集できるのは `writable_drafts` にある下書きだけです。確認済みの削除は編集権限とは別です。別のプロジェクトを開くと作業中の下書きの権限は取り消されます。

ローカルのプロジェクトとシーンライブラリのJSONに固定の大きさの上限はありませんが、素材の検査、ZIP、MCPの通信にはそれぞれ上限があります。下書きの作成・複製・全体保存やバージョン保存の結果が大きいときは、`saved` true と `document_omitted` true に id と revision を付けて返します。大きな `prepare_draft` の結果は `prepared` true と対象の id、revision、mode で返します。文書の省略は保存の失敗ではありません。
)GUIDE";

// The literal opens with a line break and an empty line, and both belong to the text. Appended to
// kServerInstructions, which ends in a line feed, they make three in a row, so the heading stands
// clear of the last paragraph; trimming them would bring the two closer together. The launch
// options also appear in kApiGuide, and the "tessil-world" version 1 in kZipGuide. The sentence
// reserving standard output for MCP matters because a stdio client parses that stream as protocol
// messages, and stray output would break it.
const std::string_view kMainGuide = R"GUIDE(

# コルバレン AI向け制作ガイド

## 最初に読むもの

このガイドは、AIエージェントがコルバレンのワールドを作るときの手順と約束事をまとめたものです。ワールド文書の現在のバージョンは "1.0.0"、ワールドZIPの形式は "tessil-world" のバージョン 1 です。

## 提供状況と制作経路

PCでの制作の主な経路はローカルMCPサーバーです。起動方法は三つあります。

- `corvalen-desktop --mcp --registered`: 制作ツールに登録されたワールドを扱います。
- `corvalen-desktop --mcp --project <制作フォルダの絶対パス>`: 一つの制作フォルダだけを扱います。
- `corvalen-desktop --mcp --workspace <親フォルダの絶対パス>`: 親フォルダの下の制作フォルダを扱います。

標準出力はMCPの通信だけに使われます。

### 既存の下書きの編集方法（ローカル・Web共通）

既存の下書きには三つの編集方法があります。`mode` を省略すると設定（`draft_edit_mode`）に従い、"copy" は複製を作って編集し、"overwrite" はその下書きを直接編集します。

## 制作を始める前に整理する

作るワールドの目的、シーンの数、必要な素材、参加者が行う操作を先に書き出してください。

## ワールドの構造

ワールド文書はシーン、物体、素材、キャラクター、資料、仕掛けから成ります。物体は親子関係を持ち、各物体は位置・回転・大きさを持ちます。

## シーンにパノラマ背景を設定する

シーンの環境にパノラマ画像の素材を指定すると背景になります。奥行き画像を併用できます。

## 座標と素材の配置

座標はメートル単位で、Y軸が上です。モデルの実寸は `arrange_objects` で確かめながら配置してください。

## PBRテクスチャを割り当てる

ベースカラー、法線、粗さ・金属度、発光の各テクスチャを材質に割り当てます。

### パノラマ画像を映り込ませる

環境のパノラマ画像を反射に使うと、金属やガラスが周囲を映します。

### 高さマップで凹凸と視差を付ける

高さマップを指定すると、平面に凹凸と視差が付きます。

### 画像の繰り返し・位置・回転を調整する

テクスチャの繰り返し回数、ずらし、回転を材質ごとに指定できます。

### 切り抜きと半透明

アルファ値で切り抜くか、半透明として重ねるかを選べます。

## 一覧の順序と編集画面だけの設定

一覧の表示順は順序の値で決まります。編集画面だけで使う設定は参加者には見えません。

## 素材を選ぶ

素材は `list_assets` で確認し、新しい素材は許可フォルダに置いて `upload_asset` で登録します。ライセンスと再配布の可否を必ず確認してください。

## 資料とキャラクターの公開範囲

資料とキャラクターの情報は、公開範囲を指定して特定の参加者だけに見せられます。

## ギミックを作る

仕掛けは出来事と動作の組み合わせです。`preview_automation` で動きを確かめてください。

## ローカル制作アプリのMCPで作る手順

1. プロジェクトを選ぶ（`get_project`、`list_projects`、`open_project`、`create_project`）。
2. このガイドと `get_world` を読む。
3. `prepare_draft` で編集先を決める。
4. `edit_draft` または `save_draft` で編集する。
5. `list_assets` と `upload_asset` で素材を扱う。
6. `arrange_objects` で配置を整える。
7. `validate_document` と `preview_automation` で確認する。
8. `render_scene` で見た目を確認する。
9. 依頼があれば `save_version` と `export_zip` を使う。

削除はユーザーの依頼があるときだけ、`confirm` true を付けて行います。

## Web上のワールドをMCPで継続編集する手順

Web上のワールドはこのローカルMCPでは扱いません。制作ツールに取り込んでから編集してください。

## CLIで新規ワールドを持ち込む手順

ワールドZIPを制作ツールで取り込むと新しいプロジェクトになります。

## 完了の確認

`validate_document` が問題を報告しないこと、`render_scene` の画像が意図どおりであること、保存した draft_revision を報告してください。

## AIへの依頼文

「コルバレンのローカルMCPで、〇〇のワールドを作ってください。素材は許可フォルダの〇〇を使い、完成したら画像で確認してください。」のように、目的と素材と確認方法を伝えてください。

## 仕様を確認する場所

スキーマは `get_schema` で、詳しい説明は `get_authoring_guide` の各トピック（guide・api・zip・effects）で確認できます。
)GUIDE";

// The limits here are prose, so no compiler check ties them to the code that applies them. Some
// depend on each other: a 7 MiB PNG grows by a third as base64, to about 9.33 MiB, and so still
// fits the 10 MiB response with room for the summary. "distribute" needs three objects because the
// two ends stay put: equal-sized objects at 0, 1 and 10 leave only the middle one to move, to 5.
// Resending an arrangement with the same `operation_id` and arguments returns the saved result
// without an image, so a client should not expect a picture then.
const std::string_view kApiGuide = R"GUIDE(# AI制作向け MCP・HTTP API リファレンス

## ローカル制作アプリのMCP

起動方法は `--mcp --registered`、`--mcp --project <絶対パス>`、`--mcp --workspace <絶対パス>` の三つです。registered は制作ツールに登録されたワールド、project は一つの制作フォルダ、workspace は親フォルダの下を扱います。ガイドはリソース `corvalen-local://guide` と `get_authoring_guide`（topic: guide・api・zip・effects）で読めます。

### シーンを画像で確認する

`render_scene` は下書きを描画してPNG画像を返します。必須は `draft_id` と、読み直した `draft_revision` です（下書きの revision と違うときは撮影しません）。`scene_id` を省くと最初のシーンを描画します。画像の大きさは `width`・`height` で256〜2048ピクセル、省略時は960×540です。

`camera` は省略でき、次の項目を持つオブジェクトです。

- `projection`: "perspective"（既定）または "orthographic"
- `view`: "free"（既定）・"top"・"front"・"right"
- `position`・`target`: 3つの数値の配列。必ず両方を指定し、各座標の絶対値は1000000以下、二点は0.001 m以上離します
- `fov`: 縦の画角、10〜120度（既定50）
- `orthographic_size`: "orthographic" のときだけ、縦の表示範囲0.1〜1000000 m
- `fit`: "scene"（全体）または "selection"（`object_ids` の物体に合わせる）
- `object_ids`: `fit` が "selection" のときだけ、重複のない1〜128件の物体ID

応答は画像と要約です。`camera`・`scene_id` は実際に使われた値、`requested_camera`・`requested_scene_id` は指定した値、`render` は描画の詳細で、`render.material_choices` には物体IDごとに材質の `index`・`name`・`supported` が入ります。PNGは7 MiBまでです。超えたときは `width`・`height` を小さくしてください。

### モデルの実寸で整列・配置する

`arrange_objects` は編集できる下書きの物体を、読み込んだモデルの実寸で並べて一括保存し、640×360の確認画像を返します。必須は `draft_id`・`draft_revision`・`operation_id`・`mode`・`object_ids`（重複のない1〜128件）です。

- "align": 2件以上を `axis`（"x"・"y"・"z"）に沿って `anchor`（"min"・"center"・"max"）で揃えます。
- "distribute": 3件以上を `axis` に沿って等間隔に並べます。両端の物体は動きません。`anchor` は指定できません。
- "ground": 1件以上を真下の面に降ろします。`surface_object_ids` で降ろす先の物体を絞れます。`axis`・`anchor` は指定できません。

下書きの revision が描画の前後とも `draft_revision` と一致するときだけ保存します。応答を受け取れなかったときは、同じ `operation_id` と同じ引数で再送すると、画像なしで保存済みの結果（`replayed` true）が返ります。引数を変えるときは新しい `operation_id` を使ってください。

### ローカル制作の範囲と保存

パスは許可フォルダ内の相対パスだけを受け付けます。絶対パス、".."、隠しパス、シンボリックリンクは拒否されます。MCPの通信は1リクエスト16 MiB、1応答10 MiBまでです。大きな保存結果は `saved` true と `document_omitted` true の要約で返ります。

## 実装済みMCPツール

`get_project`、`list_projects`、`open_project`、`create_project`、`get_authoring_guide` などがあります。一覧は `tools/list` で確認してください。

## 1. 認証・権限・表記

ローカルMCPは認証を行いません。Web版のHTTP APIはログイン済みのセッションとCSRFトークンを使います。

## 2. Schemaの取得

`get_schema` に文書名を指定すると、公開されたJSONスキーマを返します。

## 3. World・下書き・Version

ワールドには複数の下書きと固定されたバージョンがあります。

### 作成と複製の本文例

下書きの作成には `name` と `operation_id` を指定します。複製元は `source_draft_id` か `base_version_id` のどちらか一つです。

## 4. 共通編集コマンド

編集は下書きコマンドとして送ります。

### 受け付ける最上位type

"edit.batch" などの下書き操作を受け付けます。

### edit.batchの主な操作

物体の追加・変更・削除、コレクションの置き換えなどがあります。

### 一覧の表示順を変更する

順序の値を変更すると一覧の表示順が変わります。

### revision・lease・再送

前提条件には entity_revisions の値を指定します。同じ operation_id の再送は同じ内容でなければなりません。

## 5. commandsと全文saveの違い

commands は差分を適用し、save は文書全体を置き換えます。

## 6. 試遊と仕掛けのプレビュー

`preview_automation` で出来事を送り、仕掛けの動きを確認できます。`event` はオブジェクトで、`type` に出来事の種類を入れます（例: `{"type": "interaction.use", "object_id": "door"}`、手動ギミックは `{"type": "manual.triggered", "payload": {"automation_id": "..."}}`）。下書きは変わりません。

## 7. 素材・キャラクター・Prefab

素材、キャラクター、Prefab はワールドの中で参照して使います。

### 素材登録の3段階

登録の開始、ファイルの送信、完了の確認の三段階です。

### World内のキャラクターとPrefab配置

キャラクターのひな形とPrefabを物体として配置できます。

## 8. ZIPと出力ジョブ

`export_zip` は許可フォルダ内に新しいワールドZIPを書き出します。

## 9. 未実装の入口とエラー処理

失敗したツールは `isError` true の結果で `code` と `message` を返します。
)GUIDE";

// The size limits fit together. Assets may total 1 GiB, which is 1,024 MiB, so the 1,040 MiB
// archive limit leaves 16 MiB for `world.json`, `manifest.json` and the ZIP records. 2,000 assets
// fit the four digits of `assets/NNNN.ext`, and with the two root files make 2,002 entries. Both
// figures stay below the classic ZIP limits of 4 GiB and 65,535 entries, so the ban on ZIP64 costs
// nothing. Raising one limit means checking the others again.
const std::string_view kZipGuide = R"GUIDE(# ワールドZIP制作仕様

## アーカイブの構造

ワールドZIPは "tessil-world" 形式のバージョン 1 です。ルートに `world.json` と `manifest.json` があり、素材は `assets/NNNN.ext` の名前で入ります。フォルダ項目、リンク、暗号化、ZIP64 は使えません。

## world.json

ワールドの名前、設定、文書を持ちます。

### シーンのパノラマ背景

パノラマ背景は画像素材として同梱します。

### 資料本文の画像

資料の本文で使う画像も素材として同梱します。

## manifest.json

同梱する素材の一覧とその内容のハッシュ（SHA-256）を持ちます。

## 同梱しない素材と対応付け

同梱しない素材は、取り込み先で同じ素材に対応付けられるものだけです。

## 現行の上限

アーカイブは1,040 MiBまで、素材は2,000個・合計1 GiBまでです。

## 取り込み後のIDと参照

取り込み時に素材IDが重なるときは新しいIDが付き、文書の参照も書き換わります。

## ZIP化と取り込みの順序

書き出しは文書を確定してから行い、取り込みは新しいプロジェクトとして行います。

## 実装の参照先

形式の詳細は `get_schema` の world-document を参照してください。
)GUIDE";

// This text covers making an effect and playing it from an automation, and leaves the general
// asset rules to the other guides. Registration goes through `upload_asset` like other assets, so
// the folder and licence rules in kServerInstructions apply to `.cveffect` files too. The field
// name `sync_with_previous_effect` is quoted literally for clients to copy, so it must be spelled
// exactly as the document format expects.
const std::string_view kEffectsGuide = R"GUIDE(# エフェクト素材の制作と利用

## まず試す

小さな `.cveffect` を作って登録し、仕掛けから再生してみてください。

## 画面効果と空間効果

画面効果は画面全体に重なり、空間効果はワールドの中の位置に表示されます。

## `.cveffect` の形式

`.cveffect` はZIP形式のエフェクト素材です。

### 画像

連番画像やスプライトを使えます。

### GLSL

GLSLのシェーダーで画面効果を書けます。

### Effekseer

Effekseer のエフェクトを同梱できます。

## ギミックの再生・停止とフェード

仕掛けの動作でエフェクトを再生・停止し、フェードの時間を指定できます。

## 前の画面エフェクトに表示を合わせる

`sync_with_previous_effect` を指定すると、直前の画面エフェクトに合わせて表示します。

## CLI・MCPとワールドZIP

エフェクト素材は `upload_asset` で登録し、ワールドZIPにも同梱されます。
)GUIDE";

}  // namespace corvalen::local_authoring::mcp_detail

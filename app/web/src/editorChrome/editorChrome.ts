// The frame both editors share around their own content.
export {
  EditorTitleBar,
  ExportButton,
  SaveProjectButton,
  type EditorHistory,
  type EditorTitleBarProps,
} from "./EditorTitleBar";
export { EditorWorkspace, type PanelEntry } from "./EditorWorkspace";
export { Inspector, InspectorRow, InspectorSlider } from "./Inspector";
export { ZoomControl } from "./ZoomControl";
export {
  EditorDialog,
  EditorDialogAction,
  EditorDialogDescription,
  EditorDialogTitle,
  EditorModal,
  UnsavedChangesDialog,
  editorModalOpen,
} from "./EditorDialog";
export { adjust, largeStepOf, type Adjustment } from "./sliderAdjustment";

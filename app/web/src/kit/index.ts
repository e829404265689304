// The shared page kit: theme, glyphs, window and HUD controls, dialogs, flyouts and lists.
import "./theme.css";

export { press, runFirstEnabled, runKeyCommand } from "./action";
export type { KeyCommand, UserAction } from "./action";
export { isComposing, joinClassNames, svgLocalId } from "./classNames";
export {
  Button,
  Caption,
  Select,
  SettingsGroup,
  SettingsRow,
  ShortcutKeyButton,
  Sidebar,
  Switch,
  TextField,
} from "./controls";
export type { SidebarItem } from "./controls";
export { ConfirmDialog, InfoDialog } from "./dialogs";
export {
  avoidObstacles,
  FlyoutPlacement,
  flyoutStyle,
  OutsideDismissal,
  outsideVerdict,
  placeFlyout,
  useFlyoutPlacement,
  useOutsideDismissal,
} from "./flyout";
export type { Box, Flyout, FlyoutSide, Placement } from "./flyout";
export { GlyphFrame, IconGlyph, glyphs } from "./glyphs";
export type { GlyphName } from "./glyphs";
export { HelpPopover } from "./help";
export { HudButton, HudIconButton, HudKey, HudSeparator, HudSurface } from "./hud";
export {
  InlineQuestion,
  ItemAction,
  ItemLine,
  ItemList,
  ItemMenuChoice,
  ItemMenuItem,
  ItemMenuSeparator,
  ItemMoreMenu,
  ItemRow,
  ItemTag,
  ItemThumbnail,
  ListMessage,
  moveInList,
} from "./lists";
export { mountPage, PagePlaceholder } from "./page";
export { KeyHintTooltip, TooltipGroup } from "./tooltip";
